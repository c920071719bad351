#pragma once
// The checks a configuration must pass after reading.

#include <optional>
#include <string>

#include "config/config.hpp"

namespace lorvanta::config {

// The message of the first rule that fails, or none.
std::optional<std::string> validation_failure(const Config& config);

}  // namespace lorvanta::config
