#pragma once
// Nodes of an unordered map kept for reuse. An engine's entries per transfer and
// per watched socket come and go with every request; with a kept node, adding
// one allocates nothing. Keeps at most the number it was made for.

#include <cstddef>
#include <utility>
#include <vector>

namespace lorvanta::client {

template <typename Map>
class NodeReserve {
 public:
  explicit NodeReserve(std::size_t keep) : keep_(keep) { spare_.reserve(keep); }

  // As map.try_emplace(key), the value made from `args`, in a kept node if there is one.
  template <typename... Args>
  std::pair<typename Map::iterator, bool> try_emplace(Map& map, const typename Map::key_type& key,
                                                      Args&&... args) {
    if (auto it = map.find(key); it != map.end()) return {it, false};
    if (spare_.empty()) return map.try_emplace(key, std::forward<Args>(args)...);
    typename Map::node_type node = std::move(spare_.back());
    spare_.pop_back();
    node.key() = key;
    node.mapped() = typename Map::mapped_type(std::forward<Args>(args)...);
    auto inserted = map.insert(std::move(node));
    return {inserted.position, true};
  }

  // As map.erase(it); the value is destroyed at once and the node kept.
  void erase(Map& map, typename Map::iterator it) noexcept {
    typename Map::node_type node = map.extract(it);
    node.mapped() = typename Map::mapped_type();
    if (spare_.size() < keep_) spare_.push_back(std::move(node));
  }
  std::size_t erase(Map& map, const typename Map::key_type& key) noexcept {
    auto it = map.find(key);
    if (it == map.end()) return 0;
    erase(map, it);
    return 1;
  }

 private:
  std::size_t keep_;
  std::vector<typename Map::node_type> spare_;
};

}  // namespace lorvanta::client
