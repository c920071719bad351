#pragma once
// A value whose kind is only known once it has been seen (message content, tool
// choice) is first read for its syntax and nesting alone, with the positions and
// paths of any fault, and kept as its text; the alternatives are then tried on
// that text, where nothing but "does not fit" can go wrong.

#include <cstddef>
#include <string_view>

#include "model/json_cursor.hpp"

namespace lorvanta::model::detail {

struct CheckedValue {
  std::string_view text;     // the value's bytes in the body, without blanks around it
  std::size_t elements = 0;  // of an array; 0 for any other value
};

// Reads the value at the cursor (blanks first), using the nesting budget.
bool check_value(JsonCursor& cursor, CheckedValue& out);

}  // namespace lorvanta::model::detail
