#pragma once
// How a refusal names the value it found: "integer `5`", "floating point `1.5`",
// "string \"x\"" (quotes, backslashes and characters that show nothing escaped).

#include <string>
#include <string_view>

#include "model/json_cursor.hpp"

namespace lorvanta::model::detail {

std::string describe_number(const Number& number);
std::string describe_string(std::string_view text);

}  // namespace lorvanta::model::detail
