#pragma once
// The fixed keyword lists of the intent classifier, in the order they are tried.
// Keywords are lower case; a trailing blank belongs to the keyword.

#include <array>
#include <span>
#include <string_view>

#include "server/routing/intent.hpp"

namespace lorvanta::routing {

struct KeywordList {
  IntentClass intent;
  float confidence;
  std::string_view reason;
  std::span<const std::string_view> keywords;
};

// The eight lists in the order they are tried; the first list with a hit decides.
std::span<const KeywordList> keyword_lists() noexcept;

inline constexpr float kUnknownConfidence = 0.3f;
inline constexpr std::string_view kNoUserMessageReason = "No user message found";
inline constexpr std::string_view kNoMatchReason = "No patterns matched, using default";

}  // namespace lorvanta::routing
