#pragma once
// Merge keys: in every mapping a "<<" entry is removed and the entries of the
// mapping (or mappings) it names are added, keys the mapping has itself keeping
// their own values; of several source mappings the first one that has a key gives it.

#include <expected>

#include "config/yaml_document.hpp"

namespace lorvanta::config {

std::expected<void, YamlError> resolve_merges(Document& document);

}  // namespace lorvanta::config
