/*
 * Expands "<<" merge keys of a parsed Document in place, walking from the root through the
 * mappings and sequences reachable from it. The resolver keeps a state per node, so a node is
 * expanded once, and an alias that leads back into a node still being expanded is reported as a
 * cycle. A copy budget sized from the document's event count caps how many entries merging may
 * copy, and a depth cap bounds nesting. Sources are expanded before their entries are copied, so
 * nested merges arrive already flattened.
 */
#include "config/yaml_merge.hpp"

#include <unordered_set>

namespace lorvanta::config {
namespace {

enum class State : std::uint8_t { fresh, resolving, done };

constexpr std::uint32_t max_resolve_depth = 4 * recursion_limit;
constexpr std::uint64_t copies_per_event = 100;

YamlError plain_error(const char* message) { return YamlError{message, std::nullopt}; }

class MergeResolver {
 public:
  // The budget grows with the input. A document of 10 events may copy 1100 entries in total,
  // across all its merges.
  explicit MergeResolver(Document& document)
      : document_(document),
        states_(document.nodes.size(), State::fresh),
        copy_budget_(copies_per_event * (document.events + 1)) {}

  std::expected<void, YamlError> run() { return resolve(document_.root, 0); }

 private:
  using Step = std::expected<void, YamlError>;

  bool is_merge_key(NodeId key) const {
    const Node& k = document_.at(key);
    return k.kind == NodeKind::scalar && k.tag != TagKind::custom &&
           scalar_value(k).kind == ScalarValue::Kind::string && k.text == "<<";
  }

  // After aliases are followed, a merge value must be one mapping or a sequence whose items are
  // all mappings. Anything else, or any custom-tagged node, fails the merge. The order of the
  // returned sources is their order of precedence.
  std::expected<std::vector<NodeId>, YamlError> sources_of(NodeId value) const {
    const NodeId id = document_.deref(value);
    const Node& v = document_.nodes[id];
    if (v.tag == TagKind::custom) return std::unexpected(plain_error("unexpected tagged value in merge"));
    if (v.kind == NodeKind::mapping) return std::vector<NodeId>{id};
    if (v.kind != NodeKind::sequence) {
      return std::unexpected(
          plain_error("expected a mapping or list of mappings for merging, but found scalar"));
    }
    std::vector<NodeId> sources;
    for (const NodeId item : v.items) {
      const NodeId source = document_.deref(item);
      const Node& s = document_.nodes[source];
      if (s.tag == TagKind::custom) return std::unexpected(plain_error("unexpected tagged value in merge"));
      if (s.kind == NodeKind::sequence) {
        return std::unexpected(plain_error("expected a mapping for merging, but found sequence"));
      }
      if (s.kind != NodeKind::mapping) {
        return std::unexpected(plain_error("expected a mapping for merging, but found scalar"));
      }
      sources.push_back(source);
    }
    return sources;
  }

  Step merge_into(NodeId target, std::uint32_t level) {
    Node& t = document_.nodes[target];
    // Only the first "<<" entry of the mapping is taken out and expanded.
    std::size_t merge_at = t.entries.size();
    for (std::size_t i = 0; i < t.entries.size(); ++i) {
      if (is_merge_key(t.entries[i].key)) {
        merge_at = i;
        break;
      }
    }
    if (merge_at == t.entries.size()) return {};
    const NodeId value = t.entries[merge_at].value;
    t.entries.erase(t.entries.begin() + static_cast<std::ptrdiff_t>(merge_at));

    auto sources = sources_of(value);
    if (!sources) return std::unexpected(std::move(sources.error()));
    for (const NodeId source : *sources) {
      // Each source is expanded before copying, so its own merge key is already gone. A source
      // that is the target itself or an enclosing node is still in the resolving state, and is
      // reported as recursive.
      if (auto r = resolve(source, level + 1); !r) return r;
    }
    // Keys are compared in canonical form. The mapping's own keys are seeded first so they keep
    // their values; then each source adds only keys not seen yet, so earlier sources win.
    std::unordered_set<std::string> keys;
    for (const Entry& entry : document_.nodes[target].entries)
      keys.insert(canonical_key(document_, entry.key));
    for (const NodeId source : *sources) {
      const std::vector<Entry>& from = document_.nodes[source].entries;
      // The whole source size is charged, duplicates included, before anything is copied. With 5
      // left, a source of 6 entries fails even if all 6 keys are already present.
      if (from.size() > copy_budget_) return std::unexpected(plain_error("repetition limit exceeded"));
      copy_budget_ -= from.size();
      for (const Entry& entry : from) {
        if (keys.insert(canonical_key(document_, entry.key)).second) {
          document_.nodes[target].entries.push_back(entry);
        }
      }
    }
    return {};
  }

  Step resolve(NodeId id, std::uint32_t level) {
    // Aliases are followed first, so the state belongs to the node they name and not to each use
    // of the alias.
    id = document_.deref(id);
    if (states_[id] == State::done) return {};
    if (states_[id] == State::resolving)
      return std::unexpected(plain_error("encountered recursive merge alias"));
    if (level > max_resolve_depth) return std::unexpected(plain_error("recursion limit exceeded"));
    const NodeKind kind = document_.nodes[id].kind;
    // Scalars have nothing to merge or descend into.
    if (kind == NodeKind::scalar) {
      states_[id] = State::done;
      return {};
    }
    states_[id] = State::resolving;
    if (kind == NodeKind::mapping) {
      if (auto r = merge_into(id, level); !r) return r;
      for (std::size_t i = 0; i < document_.nodes[id].entries.size(); ++i) {
        // The entry is copied, and the node is re-indexed on each turn, so nothing refers into an
        // entries vector while the recursive calls push entries into mappings.
        const Entry entry = document_.nodes[id].entries[i];
        if (auto r = resolve(entry.key, level + 1); !r) return r;
        if (auto r = resolve(entry.value, level + 1); !r) return r;
      }
    } else {
      for (std::size_t i = 0; i < document_.nodes[id].items.size(); ++i) {
        if (auto r = resolve(document_.nodes[id].items[i], level + 1); !r) return r;
      }
    }
    states_[id] = State::done;
    return {};
  }

  Document& document_;
  std::vector<State> states_;
  std::uint64_t copy_budget_;
};

}  // namespace

std::expected<void, YamlError> resolve_merges(Document& document) {
  // An empty document has no root to start from.
  if (document.nodes.empty()) return {};
  return MergeResolver(document).run();
}

}  // namespace lorvanta::config
