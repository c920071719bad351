#pragma once
// How type errors describe the value found: "unit value", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".

#include <string>

#include "config/yaml_document.hpp"

namespace lorvanta::config {

// `node` is not an alias.
std::string describe_value(const Node& node);

}  // namespace lorvanta::config
