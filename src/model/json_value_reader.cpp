#include "model/json_value_reader.hpp"

#include <string>
#include <string_view>

namespace lorvanta::model::detail {
namespace {

// `scratch` takes the unescaped text of strings; each object has its own for the
// key, which stays on the path while its value is read.
bool read(JsonCursor& cursor, nlohmann::json& out, std::string& scratch, std::size_t elements) {
  const int c = cursor.peek_after_blanks();
  switch (c) {
    case -1:
      return cursor.syntax_error_at_peek("EOF while parsing a value");
    case 'n':
      cursor.eat();
      out = nullptr;
      return cursor.parse_ident("ull");
    case 't':
      cursor.eat();
      out = true;
      return cursor.parse_ident("rue");
    case 'f':
      cursor.eat();
      out = false;
      return cursor.parse_ident("alse");
    case '"': {
      cursor.eat();
      std::string_view text;
      if (!cursor.parse_string(text, scratch)) return false;
      out = std::string(text);
      return true;
    }
    case '[': {
      if (!cursor.enter()) return false;
      cursor.eat();
      out = nlohmann::json::array();
      auto& items = out.get_ref<nlohmann::json::array_t&>();
      items.reserve(elements);
      bool first = true;
      bool ok = true;
      for (std::size_t index = 0;; ++index) {
        bool has = false;
        if (!cursor.next_element(first, has)) {
          ok = false;
          break;
        }
        if (!has) break;
        cursor.push_index(index);
        ok = read(cursor, items.emplace_back(), scratch, 0);
        cursor.pop();
        if (!ok) break;
      }
      cursor.leave();
      return cursor.end_container(ok, '[');
    }
    case '{': {
      if (!cursor.enter()) return false;
      cursor.eat();
      out = nlohmann::json::object();
      auto& members = out.get_ref<nlohmann::json::object_t&>();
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
        nlohmann::json value;
        ok = cursor.object_colon() && read(cursor, value, scratch, 0);
        if (ok) members.insert_or_assign(std::string(key), std::move(value));  // a later repeat replaces
        cursor.pop();
        if (!ok) break;
      }
      cursor.leave();
      return cursor.end_container(ok, '{');
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number number;
        if (!cursor.parse_number(number)) return false;
        switch (number.kind) {
          case Number::Kind::Unsigned:
            out = number.u;
            break;
          case Number::Kind::Signed:
            out = number.i;
            break;
          case Number::Kind::Float:
            out = number.f;
            break;
        }
        return true;
      }
      return cursor.syntax_error_at_peek("expected value");
  }
}

}  // namespace

bool read_json_value(JsonCursor& cursor, nlohmann::json& out, std::size_t elements) {
  std::string scratch;
  return read(cursor, out, scratch, elements);
}

}  // namespace lorvanta::model::detail
