#include "config/config.hpp"
#include "config/config_reader.hpp"
#include "config/yaml_budget.hpp"
#include "config/yaml_directive.hpp"
#include "config/yaml_document.hpp"
#include "config/yaml_merge.hpp"

namespace lorvanta::config {

// The first pass reads the document as written, with "<<" an ordinary key.
// Only when it fails is the document read again with merge keys resolved, and
// that second reading is final: its error is the one reported.
std::expected<Config, YamlError> Config::from_yaml_str(std::string_view text) {
  if (auto error = check_yaml_directive(text)) return std::unexpected(std::move(*error));
  if (auto error = check_yaml_budget(text)) return std::unexpected(std::move(*error));
  auto document = compose_document(text);
  if (!document) return std::unexpected(std::move(document.error()));
  if (auto config = read_config(*document, ReadingPass::first)) return config;
  if (auto merged = resolve_merges(*document); !merged) return std::unexpected(std::move(merged.error()));
  return read_config(*document, ReadingPass::second);
}

}  // namespace lorvanta::config
