#pragma once
// How type errors describe the value found: "unit value", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".

#include <string>

#include "config/yaml_document.hpp"

namespace lorvanta::config {

// `node` is not an alias.
std::string describe_value(const Node& node);

// Shortest digits that read back as `value`, in plain notation with at least
// one fractional digit: 1.0, 0.7, 100000000000000000000.0; inf, -inf, NaN.
std::string float_description(double value);

}  // namespace lorvanta::config
