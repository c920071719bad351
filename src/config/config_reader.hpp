#pragma once
// Reading the configuration record from a composed document, by the value
// forms of the first pass (straight from the document) or of the second pass
// (after merge keys are resolved).

#include <expected>

#include "config/config.hpp"
#include "config/yaml_document.hpp"

namespace lorvanta::config {

enum class ReadingPass : std::uint8_t { first, second };

std::expected<Config, YamlError> read_config(const Document& document, ReadingPass pass);

}  // namespace lorvanta::config
