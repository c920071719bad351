/*
 * Checks the syntax and nesting of one JSON value by walking it with a sink that builds nothing.
 * It then keeps the value's bytes as a view into the body, plus the element count when the top
 * value is an array.
 */
#include "model/checked_value.hpp"

#include <string>

#include "model/json_value_walk.hpp"

namespace lorvanta::model::detail {
namespace {

// Keeps nothing but the element count of the array at the top.
struct CheckingSink {
  using Value = std::size_t;  // elements of an array
  struct Items {};
  struct Members {};

  void null(Value&) noexcept {}
  void boolean(Value&, bool) noexcept {}
  void string(Value&, std::string_view) noexcept {}
  void number(Value&, const Number&) noexcept {}
  Items begin_array(Value&, std::size_t) noexcept { return {}; }
  // Every element, at any depth, writes into the one ignored slot, so only the top array's count
  // reaches out.elements.
  Value& element(Items&) noexcept { return ignored; }
  void end_array(Value& out, std::size_t count) noexcept { out = count; }
  Members begin_object(Value&) noexcept { return {}; }
  void member(Members&, std::string_view, Value&&) noexcept {}

  Value ignored = 0;
};

}  // namespace

bool check_value(JsonCursor& cursor, CheckedValue& out) {
  // Blanks are skipped first so that start is the value's first byte and text excludes them.
  cursor.peek_after_blanks();
  const std::size_t start = cursor.position();
  std::string scratch;
  CheckingSink sink;
  out.elements = 0;
  if (!walk_json_value(cursor, sink, out.elements, scratch)) return false;
  out.text = cursor.text_since(start);
  return true;
}

}  // namespace lorvanta::model::detail
