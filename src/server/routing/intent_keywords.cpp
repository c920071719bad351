/*
 * Holds the eight keyword lists and the table that pairs each with an intent, a confidence and a
 * reason, and hands that table out through keyword_lists(). The order in kLists is the priority:
 * Shell is tried first and Exploration last.
 */
#include "server/routing/intent_keywords.hpp"

namespace lorvanta::routing {
namespace {

// A trailing blank makes a keyword match only before a space, so "ls " misses "tools", while
// "test" also hits inside "latest". Shell comes first, so "find where the config is" matches "find
// " and is SHELL, never EXPLORATION.
constexpr std::array<std::string_view, 15> kShell{
    "list the",   "show files", "ls ",  "dir ",     "find ", "grep ",   "count files", "how many",
    "search for", "look for",   "run ", "execute ", "build", "compile", "test",
};
// Meta comes before SimpleCode and Debug, so "what are you" wins over later lists.
constexpr std::array<std::string_view, 6> kMeta{
    "who are you", "what are you", "about you", "your name", "your capabilities", "limitations",
};
constexpr std::array<std::string_view, 11> kSimpleCode{
    "fix ",      "error in", "syntax",    "regex",   "how do i ", "what is the ",
    "what does", "help me ", "one-liner", "shorten", "simplify",
};
constexpr std::array<std::string_view, 9> kDebug{
    "error", "exception", "stack trace", "crash", "bug", "failed to", "not working", "why is it", "debug",
};
constexpr std::array<std::string_view, 8> kVision{
    "screenshot", "image", "picture", "photo", "diagram", "look at this", "see attached", "see the",
};
constexpr std::array<std::string_view, 8> kReview{
    "review", "audit", "security", "performance", "analyze", "check ", "assess", "evaluate",
};
constexpr std::array<std::string_view, 9> kArchitecture{
    "design",  "refactor",    "architecture", "improve", "restructure",
    "pattern", "new feature", "implement",    "plan ",
};
constexpr std::array<std::string_view, 8> kExploration{
    "how does", "how does this work", "where is",    "find where", "understand",
    "explain",  "document",           "show me the",
};

// The highest confidence is Meta's 0.9, then Shell and Vision at 0.8; Debug has 0.75 and the rest
// 0.7.
constexpr std::array<KeywordList, 8> kLists{{
    {IntentClass::Shell, 0.8f, "Matched shell-related keywords", kShell},
    {IntentClass::Meta, 0.9f, "Matched meta-question keywords", kMeta},
    {IntentClass::SimpleCode, 0.7f, "Matched simple code keywords", kSimpleCode},
    {IntentClass::Debug, 0.75f, "Matched debug/error keywords", kDebug},
    {IntentClass::Vision, 0.8f, "Matched vision-related keywords", kVision},
    {IntentClass::Review, 0.7f, "Matched review/analysis keywords", kReview},
    {IntentClass::Architecture, 0.7f, "Matched architecture/design keywords", kArchitecture},
    {IntentClass::Exploration, 0.7f, "Matched exploration/understanding keywords", kExploration},
}};

}  // namespace

// The span views a static table, so it stays valid for the whole run.
std::span<const KeywordList> keyword_lists() noexcept { return kLists; }

}  // namespace lorvanta::routing
