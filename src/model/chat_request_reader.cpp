// The typed readers of the chat request, one per type, over the received bytes.
// Records read from an object (members by exact key, unknown ones skipped, a
// repeated one refused) or from an array (one element per member, in declared
// order).

#include <array>
#include <climits>
#include <span>
#include <string_view>

#include "model/chat_request.hpp"
#include "model/checked_value.hpp"
#include "model/json_containers.hpp"
#include "model/json_cursor.hpp"
#include "model/json_value_description.hpp"
#include "model/json_value_reader.hpp"
#include "model/untagged_alternatives.hpp"

namespace lorvanta::model {
namespace {

using detail::JsonCursor;
using detail::Number;

// Describes one record type for record(): the names used in its error texts, and its member keys
// in declared order. That order is both the key table of the object form and the element order of
// the array form, and a key's position in fields is the k passed to the member reader.
struct RecordShape {
  std::string_view name;         // in "invalid type: {}, expected {name}"
  std::string_view length_text;  // in "invalid length {}, expected {length_text}"
  std::span<const std::string_view> fields;
  // Bit k pairs with fields[k], and bits are tested with 1u << k, so a shape can have no more
  // fields than unsigned has bits. A member whose bit is clear keeps its default when absent.
  unsigned required;  // bit k: fields[k] is required
};

// Same order as the switch in chat_completion_request and as the writer's output. Only model and
// messages are required (mask 0b11).
constexpr std::string_view kRequestFields[] = {"model",       "messages", "temperature",    "top_p",
                                               "max_tokens",  "stream",   "stream_options", "tools",
                                               "tool_choice", "stop"};
constexpr RecordShape kRequest{"struct ChatCompletionRequest",
                               "struct ChatCompletionRequest with 10 elements", kRequestFields, 0b11};

// Only role and content are required, so a message without content fails with "missing field
// `content`".
constexpr std::string_view kMessageFields[] = {"role", "content", "name", "tool_call_id", "tool_calls"};
constexpr RecordShape kMessage{"struct ChatMessage", "struct ChatMessage with 5 elements", kMessageFields,
                               0b11};

constexpr std::string_view kToolFields[] = {"type", "function"};
constexpr RecordShape kTool{"struct Tool", "struct Tool with 2 elements", kToolFields, 0b11};

// All three are required, so a tool function without parameters is refused.
constexpr std::string_view kToolFunctionFields[] = {"name", "description", "parameters"};
constexpr RecordShape kToolFunction{"struct ToolFunction", "struct ToolFunction with 3 elements",
                                    kToolFunctionFields, 0b111};

constexpr std::string_view kToolCallFields[] = {"id", "type", "function"};
constexpr RecordShape kToolCall{"struct ToolCall", "struct ToolCall with 3 elements", kToolCallFields, 0b111};

constexpr std::string_view kToolCallFunctionFields[] = {"name", "arguments"};
constexpr RecordShape kToolCallFunction{"struct ToolCallFunction", "struct ToolCallFunction with 2 elements",
                                        kToolCallFunctionFields, 0b11};

constexpr std::string_view kStreamOptionsFields[] = {"include_usage"};
constexpr RecordShape kStreamOptions{"struct StreamOptions", "struct StreamOptions with 1 element",
                                     kStreamOptionsFields, 0b1};

// Parallel tables: kRoleNames[k] is the name of kRoles[k]. role() also indexes kRoleNames by a
// Role's numeric value, so both must follow the order of the Role enumerators.
constexpr std::string_view kRoleNames[] = {"system", "user", "assistant", "tool"};
constexpr Role kRoles[] = {Role::System, Role::User, Role::Assistant, Role::Tool};

// Reads the request straight from the body bytes through one cursor, which tracks position, key
// path and nesting. Each method returns false once the cursor holds an error, and callers only
// pass that false up.
class RequestReader {
 public:
  explicit RequestReader(std::string_view body) : cursor_(body) {}

  JsonCursor& cursor() { return cursor_; }

  // k is the member's index in kRequestFields; the default branch is k == 9, stop.
  bool chat_completion_request(ChatCompletionRequest& r) {
    return record(kRequest, [&](std::size_t k) {
      switch (k) {
        case 0:
          return text(r.model);
        case 1:
          return list(r.messages, [&](ChatMessage& m) { return chat_message(m); });
        case 2:
          return optional(r.temperature, [&](float& v) { return f32(v); });
        case 3:
          return optional(r.top_p, [&](float& v) { return f32(v); });
        case 4:
          return optional(r.max_tokens, [&](std::uint32_t& v) { return u32(v); });
        case 5:
          return optional(r.stream, [&](bool& v) { return boolean(v); });
        case 6:
          return optional(r.stream_options, [&](StreamOptions& v) { return stream_options(v); });
        case 7:
          return optional(r.tools,
                          [&](std::vector<Tool>& v) { return list(v, [&](Tool& t) { return tool(t); }); });
        case 8:
          // tool_choice handles null itself, turning it into an absent choice before any
          // alternative is tried.
          return tool_choice(r.tool_choice);
        default:
          return optional(r.stop, [&](std::vector<std::string>& v) {
            return list(v, [&](std::string& s) { return text(s); });
          });
      }
    });
  }

 private:
  bool chat_message(ChatMessage& m) {
    return record(kMessage, [&](std::size_t k) {
      switch (k) {
        case 0:
          return role(m.role);
        case 1:
          return message_content(m.content);
        case 2:
          return optional(m.name, [&](std::string& v) { return text(v); });
        case 3:
          return optional(m.tool_call_id, [&](std::string& v) { return text(v); });
        default:
          return optional(m.tool_calls, [&](std::vector<ToolCall>& v) {
            return list(v, [&](ToolCall& c) { return tool_call(c); });
          });
      }
    });
  }

  bool tool(Tool& t) {
    return record(kTool, [&](std::size_t k) { return k == 0 ? text(t.type) : tool_function(t.function); });
  }

  bool tool_function(ToolFunction& f) {
    return record(kToolFunction, [&](std::size_t k) {
      switch (k) {
        case 0:
          return text(f.name);
        case 1:
          return text(f.description);
        default:
          return parameters(f.parameters);
      }
    });
  }

  bool tool_call(ToolCall& c) {
    return record(kToolCall, [&](std::size_t k) {
      switch (k) {
        case 0:
          return text(c.id);
        case 1:
          return text(c.type);
        default:
          return tool_call_function(c.function);
      }
    });
  }

  bool tool_call_function(ToolCallFunction& f) {
    return record(kToolCallFunction,
                  [&](std::size_t k) { return k == 0 ? text(f.name) : text(f.arguments); });
  }

  bool stream_options(StreamOptions& o) {
    // There is only one field, so k is always 0.
    return record(kStreamOptions, [&](std::size_t) { return boolean(o.include_usage); });
  }

  // A string naming a role, or the object form {"user": null}; anything else is
  // not a value a role can start with.
  bool role(Role& out) {
    // Accepts "user" or {"user": null}: the key is read as a role name, then the colon, the null
    // and the closing brace. A second member, as in {"user":null,"x":1}, stops at the comma with
    // "expected value".
    int c = cursor_.peek_after_blanks();
    if (c < 0) return cursor_.syntax_error_at_peek("EOF while parsing a value");
    if (c == '"') {
      cursor_.eat();
      return role_from_name(out);
    }
    if (c != '{') return cursor_.syntax_error_at_peek("expected value");
    // The object form takes one nesting level like any container; leave() gives it back once the
    // null is read.
    if (!cursor_.enter()) return false;
    cursor_.eat();
    c = cursor_.peek_after_blanks();
    if (c < 0) return cursor_.syntax_error_at_peek("EOF while parsing a value");
    // An empty object {} names no variant.
    if (c == '}') return cursor_.syntax_error_at_peek("expected value");
    // A key that is not a string is malformed JSON, not a role of the wrong kind.
    if (c != '"') return cursor_.syntax_error_at_peek("key must be a string");
    cursor_.eat();
    // The key is matched as a role name before the colon is checked, so {"bot" reports an unknown
    // variant first.
    if (!role_from_name(out)) return false;
    if (!cursor_.object_colon()) return false;
    // The path gets the static spelling from kRoleNames, which equals the key just accepted.
    cursor_.push_key(kRoleNames[static_cast<std::size_t>(out)]);
    c = cursor_.peek_after_blanks();
    if (c < 0) return cursor_.syntax_error_at_peek("EOF while parsing a value");
    // Only the first byte is tested here; parse_ident checks the rest, so "nil" fails there rather
    // than as a wrong type.
    if (c == 'n') {
      cursor_.eat();
      if (!cursor_.parse_ident("ull")) return false;
    } else {
      // Any other value, such as "user": 1 or "user": {}, is the wrong type for a variant that
      // carries no data.
      return cursor_.invalid_type_at_peek("unit");
    }
    cursor_.pop();
    cursor_.leave();
    c = cursor_.peek_after_blanks();
    if (c == '}') {
      cursor_.eat();
      return true;
    }
    if (c < 0) return cursor_.syntax_error_here("EOF while parsing an object");
    return cursor_.syntax_error_here("expected value");
  }

  // The role's name, its opening quote eaten.
  bool role_from_name(Role& out) {
    std::string_view name;
    if (!cursor_.parse_string(name, scratch_)) return false;
    // Exact byte match, so "User" or "SYSTEM" is unknown.
    for (std::size_t k = 0; k < std::size(kRoleNames); ++k) {
      if (name == kRoleNames[k]) {
        out = kRoles[k];
        return true;
      }
    }
    std::string message = "unknown variant `";
    message += name;
    message += "`, expected one of `system`, `user`, `assistant`, `tool`";
    return cursor_.data_error_here(std::move(message));
  }

  // A string, or a list of parts; decided on the value once its syntax is checked.
  bool message_content(MessageContent& out) {
    // A string is settled at once without buffering. Any other start, EOF included, goes through
    // check_value, which reports syntax faults with their positions before any alternative is
    // tried.
    if (cursor_.peek_after_blanks() == '"') {  // only the text alternative takes a string
      cursor_.eat();
      return cursor_.parse_string_into(out.emplace<std::string>());
    }
    detail::CheckedValue value;
    if (!detail::check_value(cursor_, value)) return false;
    // A well-formed value that fits neither form, such as 42 or true, gets the untagged-enum
    // message.
    if (detail::message_content_from(value, out)) return true;
    return cursor_.data_error_later("data did not match any variant of untagged enum MessageContent");
  }

  // null (absent), any string, or a tool-choice object; decided on the value once
  // its syntax is checked.
  bool tool_choice(std::optional<ToolChoice>& out) {
    const int c = cursor_.peek_after_blanks();
    // Null here means no choice at all, the same as leaving the member out.
    if (c == 'n') {
      cursor_.eat();
      out.reset();
      return cursor_.parse_ident("ull");
    }
    if (c == '"') {
      cursor_.eat();
      // out.emplace() makes the optional hold a ToolChoice and the inner emplace selects its
      // string alternative, so any text such as "auto" is kept as it is.
      return cursor_.parse_string_into(out.emplace().emplace<std::string>());
    }
    detail::CheckedValue value;
    if (!detail::check_value(cursor_, value)) return false;
    // The alternatives are tried on a local, so out is untouched when none fits.
    ToolChoice choice;
    if (detail::tool_choice_from(value, choice)) {
      out = std::move(choice);
      return true;
    }
    return cursor_.data_error_later("data did not match any variant of untagged enum ToolChoice");
  }

  // Checked first, so that a value that fails later builds no tree on the way.
  bool parameters(nlohmann::json& out) {
    detail::CheckedValue value;
    if (!detail::check_value(cursor_, value)) return false;
    // A second cursor over the checked bytes rebuilds the value, and the element count found while
    // checking is handed on with it.
    JsonCursor checked(value.text);
    return detail::read_json_value(checked, out, value.elements);
  }

  // ---- scalar members

  bool text(std::string& out) {
    // Null is refused here; an optional text passes through optional() first, which takes the
    // null.
    const int c = cursor_.peek_after_blanks();
    if (c < 0) return cursor_.syntax_error_at_peek("EOF while parsing a value");
    if (c != '"') return cursor_.invalid_type_at_peek("a string");
    cursor_.eat();
    return cursor_.parse_string_into(out);
  }

  bool number(Number& out, std::string_view expected) {
    const int c = cursor_.peek_after_blanks();
    if (c < 0) return cursor_.syntax_error_at_peek("EOF while parsing a value");
    // Only '-' or a digit can start a JSON number; a quoted "1.5" or true is the wrong type, named
    // by expected, e.g. "f32".
    if (c != '-' && (c < '0' || c > '9')) return cursor_.invalid_type_at_peek(expected);
    return cursor_.parse_number(out);
  }

  // Every number kind is accepted and narrowed to float: 0.1 becomes the nearest float, and
  // 16777217 rounds to 16777216.
  bool f32(float& out) {
    Number n;
    if (!number(n, "f32")) return false;
    switch (n.kind) {
      case Number::Kind::Unsigned:
        out = static_cast<float>(n.u);
        break;
      case Number::Kind::Signed:
        out = static_cast<float>(n.i);
        break;
      case Number::Kind::Float:
        out = static_cast<float>(n.f);
        break;
    }
    return true;
  }

  bool u32(std::uint32_t& out) {
    Number n;
    if (!number(n, "u32")) return false;
    switch (n.kind) {
      case Number::Kind::Unsigned:
        // 4294967295 is the largest value kept; 4294967296 fails with "invalid value: integer
        // `4294967296`, expected u32".
        if (n.u > UINT32_MAX) {
          return cursor_.data_error_here("invalid value: integer `" + std::to_string(n.u) +
                                         "`, expected u32");
        }
        out = static_cast<std::uint32_t>(n.u);
        return true;
      // Any Signed number is refused, e.g. -1 gives "invalid value: integer `-1`, expected u32".
      case Number::Kind::Signed:
        return cursor_.data_error_here("invalid value: integer `" + std::to_string(n.i) + "`, expected u32");
      // A Float number is refused as the wrong type whatever its value; describe_number supplies
      // the text before ", expected u32".
      case Number::Kind::Float:
        return cursor_.data_error_here("invalid type: " + detail::describe_number(n) + ", expected u32");
    }
    return false;
  }

  bool boolean(bool& out) {
    const int c = cursor_.peek_after_blanks();
    if (c < 0) return cursor_.syntax_error_at_peek("EOF while parsing a value");
    if (c == 't') {
      cursor_.eat();
      // out is set before the rest of the word is checked, so on "tx" it holds true while the call
      // fails.
      out = true;
      return cursor_.parse_ident("rue");
    }
    if (c == 'f') {
      cursor_.eat();
      out = false;
      return cursor_.parse_ident("alse");
    }
    return cursor_.invalid_type_at_peek("a boolean");
  }

  // ---- shapes

  // null is an absent member; anything else is read by `read`.
  template <class T, class Read>
  bool optional(std::optional<T>& out, Read&& read) {
    // Only the first byte decides; "nope" fails in parse_ident instead of reaching read.
    if (cursor_.peek_after_blanks() == 'n') {
      cursor_.eat();
      out.reset();
      return cursor_.parse_ident("ull");
    }
    // emplace default-constructs the value, and read fills it in place. If read fails, out stays
    // engaged with whatever was read so far.
    return read(out.emplace());
  }

  template <class T, class Read>
  bool list(std::vector<T>& out, Read&& read) {
    const int c = cursor_.peek_after_blanks();
    if (c < 0) return cursor_.syntax_error_at_peek("EOF while parsing a value");
    if (c != '[') return cursor_.invalid_type_at_peek("a sequence");
    // Clearing first means the list holds only this array's elements.
    out.clear();
    std::size_t count = 0;
    // Each element is default-constructed at the end and read in place; count is kept by
    // read_array and not used here.
    return read_array(cursor_, count, [&](std::size_t) { return read(out.emplace_back()); });
  }

  // read_member(k) reads the value of member k at the cursor.
  template <class ReadMember>
  bool record(const RecordShape& shape, ReadMember&& read_member) {
    const int c = cursor_.peek_after_blanks();
    if (c < 0) return cursor_.syntax_error_at_peek("EOF while parsing a value");
    // An object gives the members by key and an array gives them by position; any other value is
    // the wrong type, named by shape.name.
    if (c != '{' && c != '[') return cursor_.invalid_type_at_peek(shape.name);
    // Each record uses one level of the cursor's nesting budget; a false from enter is returned as
    // it is.
    if (!cursor_.enter()) return false;
    cursor_.eat();
    const bool ok = c == '{' ? record_members(shape, read_member) : record_elements(shape, read_member);
    // leave comes first; end_container gets the members' result and the opening bracket and gives
    // the record's result.
    cursor_.leave();
    return cursor_.end_container(ok, static_cast<char>(c));
  }

  template <class ReadMember>
  bool record_members(const RecordShape& shape, ReadMember& read_member) {
    // seen has bit k set once fields[k] has been met; a duplicate is refused at its key, before
    // its value is read.
    unsigned seen = 0;
    bool first = true;
    std::string key_scratch;
    for (;;) {
      bool has = false;
      std::string_view key;
      if (!cursor_.next_key(first, has, key, key_scratch)) return false;
      if (!has) break;
      // Keys are matched by exact bytes with a linear scan; k == fields.size() marks an unknown
      // key.
      std::size_t k = 0;
      while (k < shape.fields.size() && shape.fields[k] != key) ++k;
      const bool known = k < shape.fields.size();
      if (known) {
        // Only known keys are tracked, so an unknown key may repeat freely.
        if (seen & (1u << k)) {
          std::string message = "duplicate field `";
          message += shape.fields[k];
          message += "`";
          return cursor_.data_error_later(std::move(message));
        }
        seen |= 1u << k;
      }
      cursor_.push_key(key);
      if (!cursor_.object_colon()) return false;
      if (!(known ? read_member(k) : cursor_.skip_value())) return false;
      cursor_.pop();
    }
    // Required members are checked after the last member, in declared order, so {"messages":[]}
    // reports "missing field `model`" even if others are absent too.
    for (std::size_t k = 0; k < shape.fields.size(); ++k) {
      if ((shape.required & (1u << k)) && !(seen & (1u << k))) {
        std::string message = "missing field `";
        message += shape.fields[k];
        message += "`";
        return cursor_.data_error_later(std::move(message));
      }
    }
    return true;
  }

  template <class ReadMember>
  bool record_elements(const RecordShape& shape, ReadMember& read_member) {
    bool first = true;
    // The array form needs one element per field, optional ones included, with null marking them
    // absent. A short array such as ["m", []] for a request stops at k = 2 with "invalid length 2,
    // expected struct ChatCompletionRequest with 10 elements".
    for (std::size_t k = 0; k < shape.fields.size(); ++k) {
      bool has = false;
      if (!cursor_.next_element(first, has)) return false;
      if (!has) {
        std::string message = "invalid length ";
        message += std::to_string(k);
        message += ", expected ";
        message += shape.length_text;
        return cursor_.data_error_later(std::move(message));
      }
      // Elements are tracked by index in the path, as members are by key.
      cursor_.push_index(k);
      if (!read_member(k)) return false;
      cursor_.pop();
    }
    return true;
  }

  JsonCursor cursor_;
  // Shared by every role-name read, whose views from parse_string may refer to it.
  std::string scratch_;
};

}  // namespace

// The request is built in place and returned only when both the value and what follows it are
// accepted; otherwise the cursor's error is moved out.
std::expected<ChatCompletionRequest, ReadError> ChatCompletionRequest::from_json(std::string_view body) {
  RequestReader reader(body);
  ChatCompletionRequest request;
  JsonCursor& cursor = reader.cursor();
  if (!reader.chat_completion_request(request)) return std::unexpected(cursor.take_error());
  // Only blanks may follow the request's value.
  if (cursor.peek_after_blanks() >= 0) {
    // For example, "{...} x" or two objects one after the other fail here.
    cursor.syntax_error_at_peek("trailing characters");
    return std::unexpected(cursor.take_error());
  }
  return request;
}

}  // namespace lorvanta::model
