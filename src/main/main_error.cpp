/*
 * Both accessors forward to whichever error the variant holds, the configuration error or the
 * service error.
 */
#include "main/main_error.hpp"

namespace lorvanta::startup {

std::string MainError::message() const {
  return std::visit([](const auto& error) { return error.message(); }, error_);
}

std::string MainError::debug_string() const {
  return std::visit([](const auto& error) { return error.debug_string(); }, error_);
}

}  // namespace lorvanta::startup
