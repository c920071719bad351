#include "server/chat/json_usage.hpp"

#include <string>

#include "model/checked_value.hpp"
#include "model/json_containers.hpp"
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
// is read for its syntax alone.
template <class OnMember>
bool read_members(JsonCursor& cursor, OnMember&& on_member) {
  if (cursor.peek_after_blanks() != '{') {
    CheckedValue ignored;
    return model::detail::check_value(cursor, ignored);
  }
  return model::detail::read_object(cursor, on_member);
}

bool read_usage_object(JsonCursor& cursor, UsageFields& fields) {
  fields = UsageFields{};
  return read_members(cursor, [&](std::string_view key) {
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
  const bool ok = read_members(cursor, [&](std::string_view key) {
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
