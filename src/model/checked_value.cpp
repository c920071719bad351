#include "model/checked_value.hpp"

#include <string>

namespace lorvanta::model::detail {
namespace {

// `scratch` takes the strings' unescaped text, which nothing keeps; each object
// has its own for the key, which stays on the path while its value is read.
bool check(JsonCursor& cursor, std::string& scratch, std::size_t* elements) {
  const int c = cursor.peek_after_blanks();
  switch (c) {
    case -1:
      return cursor.syntax_error_at_peek("EOF while parsing a value");
    case 'n':
      cursor.eat();
      return cursor.parse_ident("ull");
    case 't':
      cursor.eat();
      return cursor.parse_ident("rue");
    case 'f':
      cursor.eat();
      return cursor.parse_ident("alse");
    case '"': {
      cursor.eat();
      std::string_view text;
      return cursor.parse_string(text, scratch);
    }
    case '[': {
      if (!cursor.enter()) return false;
      cursor.eat();
      bool first = true;
      bool ok = true;
      std::size_t index = 0;
      for (;; ++index) {
        bool has = false;
        if (!cursor.next_element(first, has)) {
          ok = false;
          break;
        }
        if (!has) break;
        cursor.push_index(index);
        ok = check(cursor, scratch, nullptr);
        cursor.pop();
        if (!ok) break;
      }
      if (elements != nullptr) *elements = index;
      cursor.leave();
      return cursor.end_container(ok, '[');
    }
    case '{': {
      if (!cursor.enter()) return false;
      cursor.eat();
      bool first = true;
      bool ok = true;
      std::string key_scratch;
      for (;;) {
        bool has = false;
        std::string_view key;
        if (!cursor.next_key(first, has, key, key_scratch)) {
          ok = false;
          break;
        }
        if (!has) break;
        cursor.push_key(key);
        ok = cursor.object_colon() && check(cursor, scratch, nullptr);
        cursor.pop();
        if (!ok) break;
      }
      cursor.leave();
      return cursor.end_container(ok, '{');
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number number;
        return cursor.parse_number(number);
      }
      return cursor.syntax_error_at_peek("expected value");
  }
}

}  // namespace

bool check_value(JsonCursor& cursor, CheckedValue& out) {
  cursor.peek_after_blanks();
  const std::size_t start = cursor.position();
  std::string scratch;
  out.elements = 0;
  if (!check(cursor, scratch, &out.elements)) return false;
  out.text = cursor.text_since(start);
  return true;
}

}  // namespace lorvanta::model::detail
