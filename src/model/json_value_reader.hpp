#pragma once
// Any JSON value read straight into a JSON tree (a tool's parameters): objects
// keep one member per name, the later one, in the tree's sorted order.

#include <cstddef>
#include <nlohmann/json.hpp>

#include "model/json_cursor.hpp"

namespace lorvanta::model::detail {

// Reads the value at the cursor (blanks first), using the nesting budget; its
// syntax faults are those of check_value. An array at the top is made with room
// for `elements` items.
bool read_json_value(JsonCursor& cursor, nlohmann::json& out, std::size_t elements = 0);

}  // namespace lorvanta::model::detail
