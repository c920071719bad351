#pragma once
// Header lists as (name, value) pairs in order, for comparing and building them in tests.

#include <string>
#include <utility>
#include <vector>

#include "net/header_list.hpp"

namespace lorvanta::testing {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

inline HeaderPairs header_pairs(const net::HeaderList& headers) {
  HeaderPairs out;
  for (const auto& h : headers) out.emplace_back(h.name, h.value);
  return out;
}

inline net::HeaderList header_list(const HeaderPairs& pairs) {
  net::HeaderList list;
  for (const auto& [name, value] : pairs) list.add(name, value);
  return list;
}

}  // namespace lorvanta::testing
