#pragma once
// How the main task fails: a configuration error from loading, or a service
// error from building the server, binding or serving.

#include <string>
#include <variant>

#include "config/config_error.hpp"
#include "server/core/app_error.hpp"

namespace lorvanta::startup {

class MainError {
 public:
  MainError(config::ConfigError error) : error_(std::move(error)) {}  // NOLINT: implicit on purpose
  MainError(core::AppError error) : error_(std::move(error)) {}       // NOLINT: implicit on purpose

  std::string message() const;
  // What follows "Error: " on standard error.
  std::string debug_string() const;

 private:
  std::variant<config::ConfigError, core::AppError> error_;
};

}  // namespace lorvanta::startup
