#pragma once
// Header fields as both directions carry them: the transport's requests and
// answers, and the outgoing client's calls and answers.

#include <string>
#include <string_view>
#include <vector>

namespace lorvanta::net {

struct Header {
  std::string name;   // as received; compared without regard to ASCII case
  std::string value;  // raw bytes
};

// Headers in the order received or added.
class HeaderList {
 public:
  void add(std::string name, std::string value);
  // Room for `count` headers in all, so that adding them grows the list once.
  void reserve(std::size_t count) { items_.reserve(count); }
  // Replaces every header of that name by one with this value.
  void set(std::string_view name, std::string value);
  // Drops every header of that name.
  void remove(std::string_view name);
  // The value of the first header with that name, if any.
  const std::string* find(std::string_view name) const noexcept;
  bool contains(std::string_view name) const noexcept { return find(name) != nullptr; }

  auto begin() const noexcept { return items_.begin(); }
  auto end() const noexcept { return items_.end(); }
  std::size_t size() const noexcept { return items_.size(); }

 private:
  std::vector<Header> items_;
};

}  // namespace lorvanta::net
