#pragma once
// Limits on the size of a YAML text, measured over the whole text before it is read.

#include <optional>
#include <string_view>

#include "config/yaml_error.hpp"

namespace lorvanta::config {

// "YAML budget exceeded: ..." when a count goes beyond its limit. A syntax
// error ends the measuring without complaint: the reading reports it.
std::optional<YamlError> check_yaml_budget(std::string_view text);

}  // namespace lorvanta::config
