#pragma once
// The kinds of task a conversation can ask for, and the classifier's verdict.

#include <cstdint>
#include <string>
#include <string_view>

namespace lorvanta::routing {

enum class IntentClass : std::uint8_t {
  Shell = 0,
  SimpleCode = 1,
  Debug = 2,
  Architecture = 3,
  Exploration = 4,
  Review = 5,
  Meta = 6,
  Vision = 7,
  Unknown = 8,
};

// "SHELL", "SIMPLE_CODE", "DEBUG", "ARCHITECTURE", "EXPLORATION", "REVIEW",
// "META", "VISION", "UNKNOWN".
std::string_view as_str(IntentClass intent) noexcept;

struct IntentClassification {
  IntentClass intent = IntentClass::Unknown;
  float confidence = 0.0f;
  std::string reason;

  friend bool operator==(const IntentClassification&, const IntentClassification&) = default;
};

}  // namespace lorvanta::routing
