/*
 * Maps each intent to the upper-case name used in log lines.
 */
#include "server/routing/intent.hpp"

namespace lorvanta::routing {

std::string_view as_str(IntentClass intent) noexcept {
  switch (intent) {
    case IntentClass::Shell:
      return "SHELL";
    case IntentClass::SimpleCode:
      return "SIMPLE_CODE";
    case IntentClass::Debug:
      return "DEBUG";
    case IntentClass::Architecture:
      return "ARCHITECTURE";
    case IntentClass::Exploration:
      return "EXPLORATION";
    case IntentClass::Review:
      return "REVIEW";
    case IntentClass::Meta:
      return "META";
    case IntentClass::Vision:
      return "VISION";
    case IntentClass::Unknown:
      return "UNKNOWN";
  }
  // Reached only when intent holds a value outside the nine enumerators, e.g.
  // static_cast<IntentClass>(9).
  return "UNKNOWN";
}

}  // namespace lorvanta::routing
