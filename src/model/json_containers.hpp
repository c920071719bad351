#pragma once
// The loops over the elements of an array and the members of an object, for
// every reader that walks a container itself: each spends one level of the
// nesting budget, keeps the index or key on the path while its value is read,
// and on a fault stops at once and lets the container's end place the error.

#include <cstddef>
#include <string>
#include <string_view>

#include "model/json_cursor.hpp"

namespace lorvanta::model::detail {

// The reader looks at '[' (blanks skipped). read_element(index) reads the
// element at the reader. `count` is the number of elements begun.
template <class ReadElement>
bool read_array(JsonCursor& cursor, std::size_t& count, ReadElement&& read_element) {
  count = 0;
  if (!cursor.enter()) return false;
  cursor.eat();
  bool first = true;
  bool ok = true;
  for (;; ++count) {
    bool has = false;
    if (!cursor.next_element(first, has)) {
      ok = false;
      break;
    }
    if (!has) break;
    cursor.push_index(count);
    ok = read_element(count);
    cursor.pop();
    if (!ok) break;
  }
  cursor.leave();
  return cursor.end_container(ok, '[');
}

// The reader looks at '{' (blanks skipped). read_member(key) reads the value
// after the key's colon; the key stays valid until it returns.
template <class ReadMember>
bool read_object(JsonCursor& cursor, ReadMember&& read_member) {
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
    ok = cursor.object_colon() && read_member(key);
    cursor.pop();
    if (!ok) break;
  }
  cursor.leave();
  return cursor.end_container(ok, '{');
}

}  // namespace lorvanta::model::detail
