/*
 * Composes the single document of a YAML text into a flat node vector by driving a Composer over
 * the event stream. Each collection opens a Frame on a stack. Scalars, aliases and finished
 * collections attach to the top frame, which alternates key and value in a mapping and rejects a
 * key whose canonical text repeats. Anchor names map to node ids, and each alias becomes its own
 * node pointing at its target. Every finished node carries its depth and its count of alias
 * expansions, which bound recursion and, at the document end, repetition per event.
 */
#include "config/yaml_document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <unordered_map>

#include "config/text_quote.hpp"
#include "config/yaml_events.hpp"
#include "text/float_description.hpp"

namespace lorvanta::config {
namespace {

// Ceiling at which expansion counts saturate, so sums over repeated aliases cannot overflow 64
// bits.
constexpr std::uint64_t expansion_cap = std::uint64_t{1} << 62;
// A document may expand at most 100 aliases per parser event it has, so 20 events allow 2000
// expansions.
constexpr std::uint64_t repetitions_per_event = 100;

// "!" and the core str tag force a string, and any other core-schema tag is core; every other tag
// is custom.
TagKind tag_kind(const unsigned char* tag) {
  if (tag == nullptr) return TagKind::none;
  const std::string_view text(reinterpret_cast<const char*>(tag));
  if (text == "!" || text == "tag:yaml.org,2002:str") return TagKind::core_string;
  if (text.starts_with("tag:yaml.org,2002:")) return TagKind::core;
  return TagKind::custom;
}

std::string anchor_name(const unsigned char* anchor) {
  return anchor == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(anchor));
}

YamlError error_at(std::string message, const yaml_mark_t& mark) {
  return YamlError{std::move(message), to_mark(mark)};
}

// Where a key was first written, so the duplicate message can cite it.
struct FirstKey {
  std::optional<Mark> mark;  // none for a key written as an alias
};

// One open collection; in a mapping, keys holds the canonical texts of the keys attached so far.
struct Frame {
  NodeId node = 0;
  std::string segment;           // how the parent reaches this node, for paths
  bool merge_sources = false;    // a sequence that is the value of "<<"
  bool expecting_value = false;  // a mapping between its key and its value
  // The key waiting for its value; it means something only while expecting_value is set.
  NodeId pending_key = 0;
  std::unordered_map<std::string, FirstKey> keys;
};

class Composer {
 public:
  // The document keeps only a view of the text, so the text must outlive it.
  explicit Composer(std::string_view text) : events_(text) { document_.text = text; }

  std::expected<Document, YamlError> run() {
    bool in_document = false;
    bool seen_document = false;
    // Counts the document's events from its start to its end, both included.
    std::uint64_t document_events = 0;
    for (;;) {
      auto next = events_.next();
      if (!next) return std::unexpected(std::move(next.error()));
      const yaml_event_t& e = **next;
      if (in_document) ++document_events;
      switch (e.type) {
        case YAML_STREAM_START_EVENT:
          break;
        case YAML_STREAM_END_EVENT:
          // A stream with no document at all, as from an empty text, fails here.
          if (!seen_document) return std::unexpected(YamlError{"EOF while parsing a value", std::nullopt});
          return std::move(document_);
        case YAML_DOCUMENT_START_EVENT:
          if (seen_document) {
            return std::unexpected(YamlError{
                "deserializing from YAML containing more than one document is not supported", std::nullopt});
          }
          seen_document = true;
          in_document = true;
          document_events = 1;
          break;
        case YAML_DOCUMENT_END_EVENT: {
          in_document = false;
          // The root's expansions already sum the whole tree with aliases followed; a document
          // without nodes counts zero.
          const std::uint64_t expansions = document_.nodes.empty() ? 0 : node(document_.root).expansions;
          document_.events = document_events;
          // E.g. 10 events and root expansions of 1001 fail, since 1001 > 100 * 10.
          if (expansions > repetitions_per_event * document_events) {
            return std::unexpected(YamlError{"repetition limit exceeded", std::nullopt});
          }
          break;
        }
        case YAML_SCALAR_EVENT:
          if (auto r = on_scalar(e); !r) return std::unexpected(std::move(r.error()));
          break;
        case YAML_ALIAS_EVENT:
          if (auto r = on_alias(e); !r) return std::unexpected(std::move(r.error()));
          break;
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
          if (auto r = on_collection_start(e); !r) return std::unexpected(std::move(r.error()));
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          if (auto r = on_collection_end(e); !r) return std::unexpected(std::move(r.error()));
          break;
        default:
          break;
      }
    }
  }

 private:
  using Step = std::expected<void, YamlError>;

  // The returned reference points into the vector, so any add_node can invalidate it.
  Node& node(NodeId id) { return document_.nodes[id]; }

  NodeId add_node(Node n) {
    document_.nodes.push_back(std::move(n));
    // Ids are vector positions; nodes are only ever appended.
    return static_cast<NodeId>(document_.nodes.size() - 1);
  }

  void set_anchor(const unsigned char* anchor, NodeId id) {
    // An anchor defined again replaces the old id, so later aliases refer to the newest node.
    if (anchor != nullptr) anchors_[anchor_name(anchor)] = id;
  }

  bool is_merge_key(NodeId key) const {
    const Node& k = document_.at(key);
    // The style is not checked, so a quoted "<<" counts too, and so does an alias to such a
    // scalar.
    return k.kind == NodeKind::scalar && k.tag != TagKind::custom && k.text == "<<";
  }

  // Whether a node starting now is the value of "<<" or one of its sources.
  bool in_merge_position() const {
    if (stack_.empty()) return false;
    const Frame& top = stack_.back();
    const Node& parent = document_.nodes[top.node];
    // In a mapping only the value right after a "<<" key qualifies; in a sequence the sequence
    // must itself be that value.
    if (parent.kind == NodeKind::mapping) return top.expecting_value && is_merge_key(top.pending_key);
    return top.merge_sources;
  }

  std::string segment_for_child() const {
    if (stack_.empty()) return {};
    const Frame& top = stack_.back();
    const Node& parent = document_.nodes[top.node];
    // A sequence child is named by its coming index, so the first item is [0].
    if (parent.kind == NodeKind::sequence) return fmt::format("[{}]", parent.items.size());
    // A collection used as a key, and a value under a non-scalar key, are both shown as "?".
    if (!top.expecting_value) return "?";
    const Node& key = document_.at(top.pending_key);
    return key.kind == NodeKind::scalar ? key.text : "?";
  }

  std::string path() const {
    std::string out;
    // The loop starts at 1 because the root frame has no segment; segments join with dots except
    // index segments, as in a.b[0].c.
    for (std::size_t i = 1; i < stack_.size(); ++i) {
      const std::string& segment = stack_[i].segment;
      if (!out.empty() && !segment.starts_with('[')) out += '.';
      out += segment;
    }
    return out;
  }

  std::string key_part(NodeId key) const {
    const Node& k = document_.at(key);
    if (k.kind != NodeKind::scalar) {
      // A collection key is shown by its source text.
      return "with key " + debug_quoted(document_.text.substr(k.start, k.end - k.start));
    }
    if (k.tag == TagKind::custom) return "with key " + debug_quoted(k.text);
    const ScalarValue value = scalar_value(k);
    switch (value.kind) {
      case ScalarValue::Kind::null:
        return "with null key";
      case ScalarValue::Kind::boolean:
        return value.boolean ? "with key `true`" : "with key `false`";
      // A number is written as the number it reads as: 0x10 as 16.
      case ScalarValue::Kind::unsigned_integer:
        return fmt::format("with key {}", value.unsigned_integer);
      case ScalarValue::Kind::negative_integer:
        return fmt::format("with key {}", value.negative_integer);
      case ScalarValue::Kind::floating:
        return "with key " + text::exact_float_description(value.floating);
      case ScalarValue::Kind::string:
        break;
    }
    return "with key " + debug_quoted(k.text);
  }

  // Places a finished node into its parent, or makes it the root.
  Step attach(NodeId id) {
    if (stack_.empty()) {
      document_.root = id;
      return {};
    }
    Frame& top = stack_.back();
    Node& parent = node(top.node);
    if (parent.kind == NodeKind::sequence) {
      parent.items.push_back(id);
      return {};
    }
    if (top.expecting_value) {
      parent.entries.push_back(Entry{top.pending_key, id});
      top.expecting_value = false;
      return {};
    }
    const Node& written = document_.nodes[id];
    FirstKey first;
    // An alias key gets no mark, so a later duplicate of it omits where it was first defined.
    if (written.kind != NodeKind::alias) first.mark = written.mark;
    // Keys are compared by canonical_key, so a scalar key and an alias to an equal scalar count as
    // the same key.
    auto [it, inserted] = top.keys.try_emplace(canonical_key(document_, id), first);
    if (!inserted) {
      std::string message = path();
      if (!message.empty()) message += ": ";
      message += "duplicate entry " + key_part(id);
      if (it->second.mark) {
        message += fmt::format(" (first defined at line {} column {})", it->second.mark->line,
                               it->second.mark->column);
      }
      // The error points at the repeated key, while the message names where the first one was.
      return std::unexpected(YamlError{std::move(message), written.mark});
    }
    // The next node attached becomes this key's value.
    top.pending_key = id;
    top.expecting_value = true;
    return {};
  }

  Step on_scalar(const yaml_event_t& e) {
    Node n;
    n.kind = NodeKind::scalar;
    switch (e.data.scalar.style) {
      case YAML_PLAIN_SCALAR_STYLE:
        n.style = ScalarStyle::plain;
        break;
      case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
        n.style = ScalarStyle::quoted;
        break;
      default:
        n.style = ScalarStyle::block;
        break;
    }
    n.tag = tag_kind(e.data.scalar.tag);
    // The full tag is kept so canonical_key can tell apart keys with different custom tags.
    if (n.tag == TagKind::custom) n.custom_tag = reinterpret_cast<const char*>(e.data.scalar.tag);
    n.complete = true;
    n.text.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
    n.mark = to_mark(e.start_mark);
    n.start = e.start_mark.index;
    n.end = e.end_mark.index;
    const NodeId id = add_node(std::move(n));
    set_anchor(e.data.scalar.anchor, id);
    return attach(id);
  }

  Step on_alias(const yaml_event_t& e) {
    const auto found = anchors_.find(anchor_name(e.data.alias.anchor));
    // Only anchors already seen are found, so a forward reference fails.
    if (found == anchors_.end()) return std::unexpected(error_at("unknown anchor", e.start_mark));
    const Node& target = node(found->second);
    Node n;
    n.kind = NodeKind::alias;
    n.target = found->second;
    n.complete = true;
    n.mark = to_mark(e.start_mark);
    n.start = e.start_mark.index;
    n.end = e.end_mark.index;
    if (target.complete) {
      // Expanding the target here adds its whole depth to the current nesting.
      if (stack_.size() + target.depth > recursion_limit) {
        return std::unexpected(error_at("recursion limit exceeded", e.start_mark));
      }
      n.depth = target.depth;
      // An alias counts one expansion plus every expansion in its target: an alias to a map that
      // holds 3 aliases of scalars counts 4.
      n.expansions = std::min(expansion_cap, 1 + target.expansions);
    } else if (in_merge_position()) {
      // Refers back into a mapping still being read: only a merge can say
      // this, and resolving the merge refuses it.
      n.expansions = 1;
    } else {
      // Would expand without end.
      return std::unexpected(error_at("recursion limit exceeded", e.start_mark));
    }
    const NodeId id = add_node(std::move(n));
    return attach(id);
  }

  Step on_collection_start(const yaml_event_t& e) {
    if (stack_.size() + 1 > recursion_limit) {
      return std::unexpected(error_at("recursion limit exceeded", e.start_mark));
    }
    const bool sequence = e.type == YAML_SEQUENCE_START_EVENT;
    Node n;
    n.kind = sequence ? NodeKind::sequence : NodeKind::mapping;
    n.tag = tag_kind(sequence ? e.data.sequence_start.tag : e.data.mapping_start.tag);
    n.mark = to_mark(e.start_mark);
    n.start = e.start_mark.index;
    Frame frame;
    frame.segment = segment_for_child();
    // Only a sequence can list merge sources.
    frame.merge_sources = sequence && in_merge_position();
    const NodeId id = add_node(std::move(n));
    // The anchor is registered before the children are read, so an alias inside the collection
    // finds its target incomplete.
    set_anchor(sequence ? e.data.sequence_start.anchor : e.data.mapping_start.anchor, id);
    frame.node = id;
    stack_.push_back(std::move(frame));
    return {};
  }

  Step on_collection_end(const yaml_event_t& e) {
    const NodeId id = stack_.back().node;
    stack_.pop_back();
    Node& n = node(id);
    n.end = e.end_mark.index;
    // Depth and expansions are rebuilt from the children, and a mapping entry counts its key and
    // its value alike.
    std::uint32_t depth = 0;
    std::uint64_t expansions = 0;
    const auto add_child = [&](NodeId child) {
      const Node& c = document_.nodes[child];
      depth = std::max(depth, c.depth);
      expansions = std::min(expansion_cap, expansions + c.expansions);
    };
    for (const NodeId item : n.items) add_child(item);
    for (const Entry& entry : n.entries) {
      add_child(entry.key);
      add_child(entry.value);
    }
    // A collection holding only scalars gets depth 1, because scalars keep depth 0.
    n.depth = depth + 1;
    n.expansions = expansions;
    // The node is marked complete only now, so an alias met while it was open is treated as
    // recursive.
    n.complete = true;
    return attach(id);
  }

  YamlEvents events_;
  Document document_;
  std::vector<Frame> stack_;
  std::unordered_map<std::string, NodeId> anchors_;
};

}  // namespace

ScalarValue scalar_value(const Node& node) { return resolve_scalar(node.text, node.is_plain_scalar()); }

std::string canonical_key(const Document& document, NodeId key) {
  const Node& k = document.at(key);
  // A one-letter prefix per kind keeps kinds apart, e.g. u1 for an unsigned 1 and s1 for a string
  // 1.
  if (k.kind != NodeKind::scalar) return "c" + std::string(document.text.substr(k.start, k.end - k.start));
  // Byte 0x1F separates the tag from the text.
  if (k.tag == TagKind::custom) return "t" + k.custom_tag + '\x1f' + k.text;
  const ScalarValue value = scalar_value(k);
  switch (value.kind) {
    case ScalarValue::Kind::null:
      return "n";
    case ScalarValue::Kind::boolean:
      return value.boolean ? "b1" : "b0";
    case ScalarValue::Kind::unsigned_integer:
      return fmt::format("u{}", value.unsigned_integer);
    case ScalarValue::Kind::negative_integer:
      return fmt::format("i{}", value.negative_integer);
    case ScalarValue::Kind::floating:
      // Floats compare by bit pattern, so 0.0 and -0.0 differ, while two NaNs with the same bits
      // are equal.
      return fmt::format("f{:x}", std::bit_cast<std::uint64_t>(value.floating));
    case ScalarValue::Kind::string:
      break;
  }
  return "s" + k.text;
}

// Each call uses a fresh Composer, and the document's view points into `text`.
std::expected<Document, YamlError> compose_document(std::string_view text) { return Composer(text).run(); }

}  // namespace lorvanta::config
