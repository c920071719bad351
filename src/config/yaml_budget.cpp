/*
 * Walks the whole YAML event stream once, without building nodes, and stops at the first count
 * that passes its limit. The counts are events, documents, aliases, distinct anchors, nodes, open
 * collection depth and total scalar bytes. After the stream ends, it also refuses many aliases
 * spread over few anchors. A failed read from the event reader ends the walk with no error of its
 * own.
 */
#include "config/yaml_budget.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <unordered_set>

#include "config/yaml_events.hpp"

namespace lorvanta::config {
namespace {

constexpr std::uint64_t max_events = 1'000'000;
constexpr std::uint64_t max_aliases = 50'000;
constexpr std::uint64_t max_anchors = 50'000;
constexpr std::uint64_t max_depth = 2'000;
constexpr std::uint64_t max_documents = 1'024;
constexpr std::uint64_t max_nodes = 250'000;
// The 64 MiB limit applies to the sum over all scalars of the stream, not to each scalar.
constexpr std::uint64_t max_scalar_bytes = 64ull * 1024 * 1024;
// The ratio rule applies only from 100 aliases on, and then allows ten aliases for each distinct
// anchor name.
constexpr std::uint64_t ratio_min_aliases = 100;
constexpr std::uint64_t max_aliases_per_anchor = 10;

YamlError exceeded(std::string_view name, std::string_view field, std::uint64_t count) {
  return YamlError{fmt::format("YAML budget exceeded: {} {{ {}: {} }}", name, field, count), std::nullopt};
}

}  // namespace

std::optional<YamlError> check_yaml_budget(std::string_view text) {
  YamlEvents events(text);
  std::uint64_t event_count = 0;
  std::uint64_t aliases = 0;
  std::unordered_set<std::string> anchors;
  std::uint64_t depth = 0;
  std::uint64_t documents = 0;
  std::uint64_t nodes = 0;
  std::uint64_t scalar_bytes = 0;

  // Anchors are counted by distinct name, so a name defined again does not count twice; a node
  // without an anchor always passes.
  const auto note_anchor = [&](const unsigned char* anchor) -> bool {
    if (anchor == nullptr) return true;
    anchors.emplace(reinterpret_cast<const char*>(anchor));
    return anchors.size() <= max_anchors;
  };

  for (;;) {
    auto event = events.next();
    // A reader error ends the measuring here without a budget error.
    if (!event) break;
    const yaml_event_t& e = **event;
    if (++event_count > max_events) return exceeded("Events", "events", event_count);
    switch (e.type) {
      case YAML_DOCUMENT_START_EVENT:
        if (++documents > max_documents) return exceeded("Documents", "documents", documents);
        break;
      case YAML_ALIAS_EVENT:
        if (++aliases > max_aliases) return exceeded("Aliases", "aliases", aliases);
        // An alias counts as a node as well as an alias.
        if (++nodes > max_nodes) return exceeded("Nodes", "nodes", nodes);
        break;
      case YAML_SCALAR_EVENT:
        if (++nodes > max_nodes) return exceeded("Nodes", "nodes", nodes);
        if (!note_anchor(e.data.scalar.anchor)) return exceeded("Anchors", "anchors", anchors.size());
        scalar_bytes += e.data.scalar.length;
        if (scalar_bytes > max_scalar_bytes)
          return exceeded("ScalarBytes", "total_scalar_bytes", scalar_bytes);
        break;
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (++nodes > max_nodes) return exceeded("Nodes", "nodes", nodes);
        const unsigned char* anchor =
            e.type == YAML_SEQUENCE_START_EVENT ? e.data.sequence_start.anchor : e.data.mapping_start.anchor;
        if (!note_anchor(anchor)) return exceeded("Anchors", "anchors", anchors.size());
        if (++depth > max_depth) return exceeded("Depth", "depth", depth);
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        // The guard keeps an end event without a start from wrapping the unsigned depth.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
    // The stream end is the last event, so the loop stops without asking for more.
    if (e.type == YAML_STREAM_END_EVENT) break;
  }
  // E.g. 200 aliases over 15 anchors fail, since 200 > 150; over 20 anchors they pass.
  if (aliases >= ratio_min_aliases && aliases > max_aliases_per_anchor * anchors.size()) {
    return YamlError{fmt::format("YAML budget exceeded: AliasAnchorRatio {{ aliases: {}, anchors: {} }}",
                                 aliases, anchors.size()),
                     std::nullopt};
  }
  return std::nullopt;
}

}  // namespace lorvanta::config
