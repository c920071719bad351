#pragma once
// One pass over a text that finds the first keyword list with a hit.

#include <cstddef>
#include <optional>
#include <string_view>

namespace lorvanta::routing {

// The index in keyword_lists() of the first list that has a keyword somewhere in
// the text, as testing the lists in order with a substring search each would
// give; none when no keyword occurs.
std::optional<std::size_t> first_matching_list(std::string_view text) noexcept;

}  // namespace lorvanta::routing
