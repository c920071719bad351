/*
 * Turns a ConfigError's payload into text in three ways: a user message prefixed by the failing
 * stage, a debug form naming the alternative, and the message of the wrapped cause. Each one
 * dispatches on the same four-way variant, so adding an alternative means extending both visitors
 * here.
 */
#include "config/config_error.hpp"

#include "config/text_quote.hpp"

namespace lorvanta::config {
namespace {

// Merges the lambdas into one callable with every operator(), so std::visit picks the lambda by
// payload type; a missing alternative fails to compile.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

}  // namespace

std::string ConfigError::message() const {
  return std::visit(
      Overloaded{
          [](const FileRead& e) { return "Failed to read configuration file: " + e.error.message(); },
          [](const Parse& e) { return "Failed to parse configuration: " + e.error.message; },
          [](const NotFound& e) { return e.message; },
          [](const Validation& e) { return "Invalid configuration: " + e.message; },
      },
      payload_);
}

std::string ConfigError::debug_string() const {
  return std::visit(Overloaded{
                        [](const FileRead& e) { return "FileRead(" + e.error.debug_string() + ")"; },
                        [](const Parse& e) { return "Parse(" + e.error.debug_string() + ")"; },
                        [](const NotFound& e) { return "NotFound(" + debug_quoted(e.message) + ")"; },
                        [](const Validation& e) { return "Validation(" + debug_quoted(e.message) + ")"; },
                    },
                    payload_);
}

std::optional<std::string> ConfigError::source_message() const {
  if (const auto* e = std::get_if<FileRead>(&payload_)) return e->error.message();
  if (const auto* e = std::get_if<Parse>(&payload_)) return e->error.message;
  return std::nullopt;
}

}  // namespace lorvanta::config
