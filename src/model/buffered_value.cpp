/*
 * Reads one JSON value from a JsonCursor into a BufferedValue tree, then converts such trees into
 * request types. read_buffered recurses through arrays and objects and keeps keys and items in two
 * parallel lists. While each element is read, it pushes that element's index or key onto the
 * cursor's path, and it pairs every enter() with a leave(). The converters share record_from,
 * which reads a record either from an object by member name or from an array by position. Content
 * parts take their shape from a "type" member or from a leading array element. json_from consumes
 * a tree into an nlohmann::json value.
 */
#include "model/buffered_value.hpp"

#include <span>
#include <string_view>

namespace lorvanta::model::detail {

bool read_buffered(JsonCursor& cursor, BufferedValue& out) {
  using Kind = BufferedValue::Kind;
  // The peek gives -1 at the end of the input.
  const int c = cursor.peek_after_blanks();
  switch (c) {
    case -1:
      return cursor.syntax_error_at_peek("EOF while parsing a value");
    case 'n':
      // The first character of a literal is eaten here and parse_ident checks the rest; the kind
      // is set before that check, so out is partly filled when it fails.
      cursor.eat();
      out.kind = Kind::Null;
      return cursor.parse_ident("ull");
    case 't':
      cursor.eat();
      out.kind = Kind::Bool;
      out.boolean = true;
      return cursor.parse_ident("rue");
    case 'f':
      cursor.eat();
      out.kind = Kind::Bool;
      out.boolean = false;
      return cursor.parse_ident("alse");
    case '"':
      cursor.eat();
      out.kind = Kind::String;
      return cursor.parse_string_into(out.text);
    case '[': {
      // When enter() refuses, the call returns before the bracket is eaten and no leave() is owed.
      if (!cursor.enter()) return false;
      cursor.eat();
      out.kind = Kind::Seq;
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
        // The element is appended before it is read, so a failure leaves a partly read last item.
        out.items.emplace_back();
        ok = read_buffered(cursor, out.items.back());
        cursor.pop();
        if (!ok) break;
      }
      // leave() runs whether or not the elements were read, keeping it paired with enter();
      // end_container, given ok and the opening character, gives the result.
      cursor.leave();
      return cursor.end_container(ok, '[');
    }
    case '{': {
      if (!cursor.enter()) return false;
      cursor.eat();
      out.kind = Kind::Map;
      bool first = true;
      bool ok = true;
      std::string scratch;
      for (;;) {
        bool has = false;
        std::string_view key;
        if (!cursor.next_key(first, has, key, scratch)) {
          ok = false;
          break;
        }
        if (!has) break;
        // The key is stored as its own string first and the path refers to that stored copy; the
        // path entry is popped before the next key is added.
        out.keys.emplace_back(key);
        cursor.push_key(out.keys.back());
        out.items.emplace_back();
        // Repeated keys are all kept in order, and keys[e] always belongs to items[e].
        ok = cursor.object_colon() && read_buffered(cursor, out.items.back());
        cursor.pop();
        if (!ok) break;
      }
      cursor.leave();
      return cursor.end_container(ok, '{');
    }
    default:
      // Only '-' or a digit may begin a number; parse_number decides which of the three kinds it
      // is.
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number number;
        if (!cursor.parse_number(number)) return false;
        switch (number.kind) {
          case Number::Kind::Unsigned:
            out.kind = Kind::Unsigned;
            out.u = number.u;
            break;
          case Number::Kind::Signed:
            out.kind = Kind::Signed;
            out.i = number.i;
            break;
          case Number::Kind::Float:
            out.kind = Kind::Float;
            out.f = number.f;
            break;
        }
        return true;
      }
      return cursor.syntax_error_at_peek("expected value");
  }
}

namespace {

using Kind = BufferedValue::Kind;

bool string_from(const BufferedValue& v, std::string& out) {
  // There is no conversion: a number or a null is refused, not turned into text.
  if (v.kind != Kind::String) return false;
  out = v.text;
  return true;
}

bool optional_string_from(const BufferedValue& v, std::optional<std::string>& out) {
  // A null clears the optional; any kind other than null or string fails.
  if (v.kind == Kind::Null) {
    out.reset();
    return true;
  }
  if (v.kind != Kind::String) return false;
  out = v.text;
  return true;
}

// A record read from a buffered object or array. `skip_key` names a member that
// belongs to the enclosing value (a part's tag) and is not the record's.
// set(k, value) reads the value of member k.
template <class Set>
bool record_from(const BufferedValue& v, std::span<const std::string_view> fields, unsigned required,
                 Set&& set, std::string_view skip_key = {}, std::size_t first_item = 0) {
  // In an object, seen holds one bit per field, bit k for fields[k]; members that are not among
  // the fields are ignored.
  if (v.kind == Kind::Map) {
    unsigned seen = 0;
    for (std::size_t e = 0; e < v.keys.size(); ++e) {
      const std::string& key = v.keys[e];
      if (!skip_key.empty() && key == skip_key) continue;
      for (std::size_t k = 0; k < fields.size(); ++k) {
        if (key != fields[k]) continue;
        if (seen & (1u << k)) return false;  // duplicate field
        seen |= 1u << k;
        if (!set(k, v.items[e])) return false;
        break;
      }
    }
    // required uses the same bit order: image_url's 0b01 needs "url" and lets "detail" be missing.
    return (seen & required) == required;
  }
  if (v.kind == Kind::Seq) {
    // Exactly one element per member: fewer or more do not fit.
    if (v.items.size() - first_item != fields.size()) return false;
    // In an array every field needs its position even when it is optional, so ["u"] fails as an
    // image URL, while ["u", null] gives url "u" and no detail.
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (!set(k, v.items[first_item + k])) return false;
    }
    return true;
  }
  return false;
}

constexpr std::string_view kImageUrlFields[] = {"url", "detail"};
bool image_url_from(const BufferedValue& v, ImageUrl& out) {
  return record_from(v, kImageUrlFields, 0b01, [&](std::size_t k, const BufferedValue& m) {
    return k == 0 ? string_from(m, out.url) : optional_string_from(m, out.detail);
  });
}

// The tag of a content part: 0 for "text", 1 for "image_url", -1 otherwise.
int part_tag_from(const BufferedValue& v) {
  // The tag is accepted either as its name or as the unsigned index 0 or 1.
  if (v.kind == Kind::String) {
    if (v.text == "text") return 0;
    if (v.text == "image_url") return 1;
    return -1;
  }
  if (v.kind == Kind::Unsigned && v.u <= 1) return static_cast<int>(v.u);
  return -1;
}

constexpr std::string_view kTextPartFields[] = {"text"};
constexpr std::string_view kImagePartFields[] = {"image_url"};

bool part_body_from(const BufferedValue& v, int tag, ContentPart& out, std::string_view skip_key,
                    std::size_t first_item) {
  // Only tags 0 and 1 reach here, so any tag other than 0 reads an image part.
  if (tag == 0) {
    ContentPartText text;
    const bool ok = record_from(
        v, kTextPartFields, 0b1,
        [&](std::size_t, const BufferedValue& m) { return string_from(m, text.text); }, skip_key, first_item);
    // out changes only when the whole record has been read.
    if (ok) out = std::move(text);
    return ok;
  }
  ContentPartImageUrl image;
  const bool ok = record_from(
      v, kImagePartFields, 0b1,
      [&](std::size_t, const BufferedValue& m) { return image_url_from(m, image.image_url); }, skip_key,
      first_item);
  if (ok) out = std::move(image);
  return ok;
}

bool content_part_from(const BufferedValue& v, ContentPart& out) {
  if (v.kind == Kind::Map) {
    const BufferedValue* tag_value = nullptr;
    for (std::size_t e = 0; e < v.keys.size(); ++e) {
      // Exactly one "type" member is needed, and it is skipped when the rest of the object is read
      // as the part's record.
      if (v.keys[e] != "type") continue;
      if (tag_value != nullptr) return false;  // a second tag
      tag_value = &v.items[e];
    }
    if (tag_value == nullptr) return false;
    const int tag = part_tag_from(*tag_value);
    if (tag < 0) return false;
    // {"type":"text","text":"hi"} gives a text part holding "hi".
    return part_body_from(v, tag, out, "type", 0);
  }
  if (v.kind == Kind::Seq) {
    if (v.items.empty()) return false;
    const int tag = part_tag_from(v.items[0]);
    if (tag < 0) return false;
    // In array form the first element is the tag and the record starts after it, so ["text","hi"]
    // gives the same text part.
    return part_body_from(v, tag, out, {}, 1);
  }
  return false;
}

constexpr std::string_view kToolChoiceFunctionFields[] = {"name"};
constexpr std::string_view kToolChoiceObjectFields[] = {"type", "function"};

bool tool_choice_object_from(const BufferedValue& v, ToolChoiceObject& out) {
  // Both "type" and "function" are required, "type" may be any string, and "function" must itself
  // hold "name".
  return record_from(v, kToolChoiceObjectFields, 0b11, [&](std::size_t k, const BufferedValue& m) {
    if (k == 0) return string_from(m, out.type);
    return record_from(m, kToolChoiceFunctionFields, 0b1, [&](std::size_t, const BufferedValue& n) {
      return string_from(n, out.function.name);
    });
  });
}

}  // namespace

bool message_content_from(const BufferedValue& value, MessageContent& out) {
  if (value.kind == Kind::String) {
    out = value.text;
    return true;
  }
  if (value.kind != Kind::Seq) return false;
  // Parts are built apart from out, so when any part fails, out keeps its earlier value.
  std::vector<ContentPart> parts;
  parts.reserve(value.items.size());
  for (const auto& item : value.items) {
    ContentPart part;
    if (!content_part_from(item, part)) return false;
    parts.push_back(std::move(part));
  }
  out = std::move(parts);
  return true;
}

bool tool_choice_from(const BufferedValue& value, ToolChoice& out) {
  if (value.kind == Kind::String) {
    // Any string is accepted as it stands.
    out = value.text;
    return true;
  }
  ToolChoiceObject object;
  if (!tool_choice_object_from(value, object)) return false;
  out = std::move(object);
  return true;
}

nlohmann::json json_from(BufferedValue&& value) {
  // Text and children are moved out of value, which is left emptied.
  switch (value.kind) {
    case Kind::Null:
      return nullptr;
    case Kind::Bool:
      return value.boolean;
    case Kind::Unsigned:
      return value.u;
    case Kind::Signed:
      return value.i;
    case Kind::Float:
      return value.f;
    case Kind::String:
      return std::move(value.text);
    case Kind::Seq: {
      nlohmann::json array = nlohmann::json::array();
      for (auto& item : value.items) array.push_back(json_from(std::move(item)));
      return array;
    }
    case Kind::Map: {
      nlohmann::json object = nlohmann::json::object();
      for (std::size_t e = 0; e < value.keys.size(); ++e) {
        object[value.keys[e]] = json_from(std::move(value.items[e]));  // a later repeat replaces
      }
      return object;
    }
  }
  // Reached only for a kind outside the listed ones.
  return nullptr;
}

}  // namespace lorvanta::model::detail
