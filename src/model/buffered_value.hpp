#pragma once
// A JSON value read whole and kept, for the members whose kind is only known
// once the value has been seen (message content, tool choice) and for a tool's
// parameters. Reading it checks the syntax and uses the nesting budget; trying
// the alternatives on it afterwards cannot fail in any other way than "does not
// fit".

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "model/chat_request.hpp"
#include "model/json_cursor.hpp"

namespace lorvanta::model::detail {

struct BufferedValue {
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Seq, Map };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string text;
  std::vector<BufferedValue> items;  // elements of a Seq, values of a Map
  std::vector<std::string> keys;     // keys of a Map, in order, repeats kept
};

// Reads the value at the cursor (blanks first) into `out`.
bool read_buffered(JsonCursor& cursor, BufferedValue& out);

// The alternatives tried on a buffered value; false when it does not fit.
bool message_content_from(const BufferedValue& value, MessageContent& out);
bool tool_choice_from(const BufferedValue& value, ToolChoice& out);
// Any value fits: objects keep one member per name, the later one.
nlohmann::json json_from(BufferedValue&& value);

}  // namespace lorvanta::model::detail
