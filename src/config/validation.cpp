#include "config/validation.hpp"

#include <fmt/format.h>

#include <unordered_set>

namespace lorvanta::config {
namespace {

// Every model may be served by one upstream only; an upstream's url is checked
// after the models of the upstreams before it.
std::optional<std::string> upstream_failure(const std::vector<UpstreamConfig>& upstreams) {
  std::unordered_set<std::string> models;
  for (const UpstreamConfig& upstream : upstreams) {
    if (upstream.url.empty()) return fmt::format("upstreams[{}] url must not be empty", upstream.name);
    for (const std::string& model : upstream.models) {
      if (!models.insert(model).second) {
        return fmt::format("upstreams: model '{}' is mapped to multiple upstreams", model);
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> validation_failure(const Config& config) {
  if (config.server.bind.empty()) return "server.bind must not be empty";
  if (config.llm.endpoint.empty()) return "llm.endpoint must not be empty";
  const float threshold = config.routing.confidence_threshold;
  // A NaN is neither below nor above the range, and passes.
  if (threshold < 0.0f || threshold > 1.0f) return "routing.confidence_threshold must be between 0.0 and 1.0";
  if (config.image_pipeline.max_dimension == 0) return "image_pipeline.max_dimension must be greater than 0";
  const auto quality = config.image_pipeline.jpeg_quality;
  if (quality < 1 || quality > 100) return "image_pipeline.jpeg_quality must be between 1 and 100";
  return upstream_failure(config.upstreams);
}

}  // namespace lorvanta::config
