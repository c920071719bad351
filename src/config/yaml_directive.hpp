#pragma once
// The check of a leading %YAML directive, made before any reading pass.

#include <optional>
#include <string_view>

#include "config/yaml_error.hpp"

namespace lorvanta::config {

// "invalid %YAML directive" when the first line that is neither blank nor a
// comment starts with %YAML but is not "%YAML <digits>.<digits>" (a comment may follow).
std::optional<YamlError> check_yaml_directive(std::string_view text);

}  // namespace lorvanta::config
