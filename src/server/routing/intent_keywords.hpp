/*
 * Declares the keyword lists and the ordered table kKeywordLists, which both the classifier and
 * the byte-level search read. A list's index in that table is its priority and is what
 * first_matching_list returns. The file also holds the confidence and reasons of an Unknown
 * verdict.
 */
#pragma once
// The fixed keyword lists of the intent classifier, in the order they are tried.
// Keywords are lower case; a trailing blank belongs to the keyword.

#include <array>
#include <span>
#include <string_view>

#include "server/routing/intent.hpp"

namespace lorvanta::routing {

// One table row: the verdict a hit produces, plus the keywords as a span, so the table holds no
// copies.
struct KeywordList {
  IntentClass intent;
  float confidence;
  std::string_view reason;
  // The span points into an array in the keywords namespace, and those arrays have static storage,
  // so the span never dangles.
  std::span<const std::string_view> keywords;
};

namespace keywords {

// Each array size must equal its count of keywords, since a larger size leaves empty entries.
// Every keyword must be at least three bytes and free of NUL; keyword_search.cpp's static_assert
// fails the build otherwise.
inline constexpr std::array<std::string_view, 15> kShell{
    "list the",   "show files", "ls ",  "dir ",     "find ", "grep ",   "count files", "how many",
    "search for", "look for",   "run ", "execute ", "build", "compile", "test",
};
inline constexpr std::array<std::string_view, 6> kMeta{
    "who are you", "what are you", "about you", "your name", "your capabilities", "limitations",
};
// "error in" sits here, ahead of Debug's "error", so "error in main" is SIMPLE_CODE rather than
// DEBUG.
inline constexpr std::array<std::string_view, 11> kSimpleCode{
    "fix ",      "error in", "syntax",    "regex",   "how do i ", "what is the ",
    "what does", "help me ", "one-liner", "shorten", "simplify",
};
inline constexpr std::array<std::string_view, 9> kDebug{
    "error", "exception", "stack trace", "crash", "bug", "failed to", "not working", "why is it", "debug",
};
// Vision precedes Exploration, so "see the" takes a text that also holds "show me the".
inline constexpr std::array<std::string_view, 8> kVision{
    "screenshot", "image", "picture", "photo", "diagram", "look at this", "see attached", "see the",
};
// "check " needs a following blank, so "checkout" does not match it.
inline constexpr std::array<std::string_view, 8> kReview{
    "review", "audit", "security", "performance", "analyze", "check ", "assess", "evaluate",
};
inline constexpr std::array<std::string_view, 9> kArchitecture{
    "design",  "refactor",    "architecture", "improve", "restructure",
    "pattern", "new feature", "implement",    "plan ",
};
// "how does this work" starts with "how does" from the same list, so it never changes the result.
inline constexpr std::array<std::string_view, 8> kExploration{
    "how does", "how does this work", "where is",    "find where", "understand",
    "explain",  "document",           "show me the",
};

}  // namespace keywords

// The eight lists in the order they are tried; the first list with a hit decides.
inline constexpr std::array<KeywordList, 8> kKeywordLists{{
    {IntentClass::Shell, 0.8f, "Matched shell-related keywords", keywords::kShell},
    {IntentClass::Meta, 0.9f, "Matched meta-question keywords", keywords::kMeta},
    {IntentClass::SimpleCode, 0.7f, "Matched simple code keywords", keywords::kSimpleCode},
    {IntentClass::Debug, 0.75f, "Matched debug/error keywords", keywords::kDebug},
    {IntentClass::Vision, 0.8f, "Matched vision-related keywords", keywords::kVision},
    {IntentClass::Review, 0.7f, "Matched review/analysis keywords", keywords::kReview},
    {IntentClass::Architecture, 0.7f, "Matched architecture/design keywords", keywords::kArchitecture},
    {IntentClass::Exploration, 0.7f, "Matched exploration/understanding keywords", keywords::kExploration},
}};

// The search reads kKeywordLists directly at compile time; this returns the same table at run
// time.
inline std::span<const KeywordList> keyword_lists() noexcept { return kKeywordLists; }

// Every Unknown verdict gets this confidence, below the 0.7 to 0.9 that any list gives.
inline constexpr float kUnknownConfidence = 0.3f;
// Also used when the last user message is empty after lower-casing.
inline constexpr std::string_view kNoUserMessageReason = "No user message found";
// Used when the text hits no keyword in any list.
inline constexpr std::string_view kNoMatchReason = "No patterns matched, using default";

}  // namespace lorvanta::routing
