/*
 * Keeps header fields in a vector in their order and matches names without regard to ASCII case,
 * scanning the whole list on each lookup.
 */
#include "net/header_list.hpp"

#include "text/ascii_case.hpp"

namespace lorvanta::net {

void HeaderList::add(std::string name, std::string value) {
  items_.push_back({std::move(name), std::move(value)});
}

// Because the old entries are removed first, a header set this way ends up once, at the end of the
// list.
void HeaderList::set(std::string_view name, std::string value) {
  remove(name);
  items_.push_back({std::string(name), std::move(value)});
}

void HeaderList::remove(std::string_view name) {
  std::erase_if(items_, [&](const Header& h) { return text::equals_ignoring_ascii_case(h.name, name); });
}

// The pointer refers into the vector and stops being valid after any add, set or remove.
const std::string* HeaderList::find(std::string_view name) const noexcept {
  for (const Header& h : items_) {
    if (text::equals_ignoring_ascii_case(h.name, name)) return &h.value;
  }
  return nullptr;
}

}  // namespace lorvanta::net
