#pragma once
// One YAML document composed from the event stream into nodes. Aliases stay
// nodes of their own that point at their anchored node, so a repeated subtree
// is held once. Composing refuses what no reading pass may accept: syntax
// errors, unknown aliases, keys repeated in one mapping, nesting beyond the
// recursion limit, too many alias expansions, and not exactly one document.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "config/yaml_error.hpp"
#include "config/yaml_scalar.hpp"

namespace lorvanta::config {

using NodeId = std::uint32_t;

enum class NodeKind : std::uint8_t { scalar, sequence, mapping, alias };
enum class ScalarStyle : std::uint8_t { plain, quoted, block };
// `core_string`: "!" or !!str; `core`: another tag of the core schema.
enum class TagKind : std::uint8_t { none, core_string, core, custom };

struct Entry {
  NodeId key;
  NodeId value;
};

struct Node {
  NodeKind kind = NodeKind::scalar;
  ScalarStyle style = ScalarStyle::plain;
  TagKind tag = TagKind::none;
  bool complete = false;
  std::uint32_t depth = 0;       // nesting below this node, aliases followed
  std::uint64_t expansions = 0;  // alias expansions within it, aliases followed
  std::string text;              // a scalar's value
  std::string custom_tag;        // the tag, when it is a custom one
  Mark mark;
  std::size_t start = 0;  // byte range in the text
  std::size_t end = 0;
  std::vector<NodeId> items;
  std::vector<Entry> entries;
  NodeId target = 0;  // of an alias

  // Written without quotes and without a tag that makes it a string.
  bool is_plain_scalar() const {
    return kind == NodeKind::scalar && style == ScalarStyle::plain &&
           (tag == TagKind::none || tag == TagKind::core);
  }
};

struct Document {
  std::string_view text;
  std::vector<Node> nodes;
  NodeId root = 0;
  std::uint64_t events = 0;  // parser events of the document

  NodeId deref(NodeId id) const { return nodes[id].kind == NodeKind::alias ? nodes[id].target : id; }
  const Node& at(NodeId id) const { return nodes[deref(id)]; }
};

constexpr std::uint32_t recursion_limit = 128;

// Keys that are equal as typed values give equal texts (collections by their source text).
std::string canonical_key(const Document& document, NodeId key);

// The typed value of a scalar node (second pass).
ScalarValue scalar_value(const Node& node);

// `text` must outlive the document.
std::expected<Document, YamlError> compose_document(std::string_view text);

}  // namespace lorvanta::config
