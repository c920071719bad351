#include "server/chat/json_usage.hpp"

#include <string>

#include "model/checked_value.hpp"
#include "model/json_cursor.hpp"

namespace lorvanta::server::chat {
namespace {

using model::detail::CheckedValue;
using model::detail::JsonCursor;
using model::detail::Number;

// Reads any value for its syntax alone; a number at the reader is returned
// when it is a qualifying count.
bool read_count(JsonCursor& cursor, std::optional<std::uint64_t>& out) {
  out.reset();
  const int c = cursor.peek_after_blanks();
  if (c == '-' || (c >= '0' && c <= '9')) {
    Number number;
    if (!cursor.parse_number(number)) return false;
    if (number.kind == Number::Kind::Unsigned) out = number.u;
    return true;
  }
  CheckedValue ignored;
  return model::detail::check_value(cursor, ignored);
}

// Calls on_member(key) with the reader at each member's value; any other value
// is read for its syntax alone. is_object tells which it was.
template <class OnMember>
bool read_members(JsonCursor& cursor, bool& is_object, OnMember&& on_member) {
  is_object = cursor.peek_after_blanks() == '{';
  if (!is_object) {
    CheckedValue ignored;
    return model::detail::check_value(cursor, ignored);
  }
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
    ok = cursor.object_colon() && on_member(key);
    cursor.pop();
    if (!ok) break;
  }
  cursor.leave();
  return cursor.end_container(ok, '{');
}

bool read_usage_object(JsonCursor& cursor, UsageFields& fields) {
  fields = UsageFields{};
  bool is_object = false;
  return read_members(cursor, is_object, [&](std::string_view key) {
    if (key == "prompt_tokens") return read_count(cursor, fields.prompt_tokens);
    if (key == "completion_tokens") return read_count(cursor, fields.completion_tokens);
    CheckedValue ignored;
    return model::detail::check_value(cursor, ignored);
  });
}

}  // namespace

std::optional<UsageFields> read_usage(std::string_view text) {
  JsonCursor cursor(text);
  UsageFields fields;
  bool is_object = false;
  const bool ok = read_members(cursor, is_object, [&](std::string_view key) {
    if (key == "usage") return read_usage_object(cursor, fields);
    CheckedValue ignored;
    return model::detail::check_value(cursor, ignored);
  });
  if (!ok || cursor.peek_after_blanks() != -1) return std::nullopt;
  return fields;
}

std::optional<Usage> usage_of_answer(std::string_view body) {
  auto fields = read_usage(body);
  if (!fields) return std::nullopt;
  return Usage{fields->prompt_tokens.value_or(0), fields->completion_tokens.value_or(0)};
}

}  // namespace lorvanta::server::chat
