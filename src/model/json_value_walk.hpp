#pragma once
// One walk over any JSON value at a cursor, for both readers of values whose
// shape the model does not fix: the in-place check and the tree builder. The
// walk reads the syntax, spends the nesting budget and keeps the path; a sink
// takes what it finds. Sinks:
//   using Value = ...;                                   where a value goes
//   void null(Value&); void boolean(Value&, bool);
//   void string(Value&, std::string_view); void number(Value&, const Number&);
//   Items begin_array(Value&, std::size_t room);  Value& element(Items&);
//   void end_array(Value&, std::size_t count);
//   Members begin_object(Value&);
//   void member(Members&, std::string_view key, Value&& value);   a later repeat replaces

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "model/json_containers.hpp"
#include "model/json_cursor.hpp"

namespace lorvanta::model::detail {

// Reads the value at the cursor (blanks first) into `out`. `scratch` takes the
// unescaped text of strings; each object has its own for the key, which stays
// on the path while its value is read. An array at the top is begun with room
// for `elements` items.
template <class Sink>
bool walk_json_value(JsonCursor& cursor, Sink& sink, typename Sink::Value& out, std::string& scratch,
                     std::size_t elements = 0) {
  const int c = cursor.peek_after_blanks();
  switch (c) {
    case -1:
      return cursor.syntax_error_at_peek("EOF while parsing a value");
    case 'n':
      cursor.eat();
      sink.null(out);
      return cursor.parse_ident("ull");
    case 't':
      cursor.eat();
      sink.boolean(out, true);
      return cursor.parse_ident("rue");
    case 'f':
      cursor.eat();
      sink.boolean(out, false);
      return cursor.parse_ident("alse");
    case '"': {
      cursor.eat();
      std::string_view text;
      if (!cursor.parse_string(text, scratch)) return false;
      sink.string(out, text);
      return true;
    }
    case '[': {
      auto&& items = sink.begin_array(out, elements);
      std::size_t count = 0;
      const bool ok = read_array(cursor, count, [&](std::size_t) {
        return walk_json_value(cursor, sink, sink.element(items), scratch);
      });
      sink.end_array(out, count);
      return ok;
    }
    case '{': {
      auto&& members = sink.begin_object(out);
      return read_object(cursor, [&](std::string_view key) {
        typename Sink::Value value{};
        if (!walk_json_value(cursor, sink, value, scratch)) return false;
        sink.member(members, key, std::move(value));
        return true;
      });
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number number;
        if (!cursor.parse_number(number)) return false;
        sink.number(out, number);
        return true;
      }
      return cursor.syntax_error_at_peek("expected value");
  }
}

}  // namespace lorvanta::model::detail
