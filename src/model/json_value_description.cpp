/*
 * Names a parsed number or a string the way a refusal quotes the value it met, keeping the
 * number's kind and escaping the string as JSON text.
 */
#include "model/json_value_description.hpp"

#include "model/float_format.hpp"
#include "text/debug_quote.hpp"

namespace lorvanta::model::detail {

std::string describe_number(const Number& number) {
  switch (number.kind) {
    case Number::Kind::Unsigned:
      return "integer `" + std::to_string(number.u) + "`";
    case Number::Kind::Signed:
      return "integer `" + std::to_string(number.i) + "`";
    case Number::Kind::Float:
      return "floating point `" + f64_description(number.f) + "`";
  }
  // Reached only when kind holds none of the three listed kinds; the name is then empty.
  return {};
}

std::string describe_string(std::string_view text) { return "string " + text::quote_json_string(text); }

}  // namespace lorvanta::model::detail
