#include "model/untagged_alternatives.hpp"

#include <span>
#include <string>
#include <string_view>

namespace lorvanta::model::detail {
namespace {

constexpr std::string_view kImageUrlFields[] = {"url", "detail"};
constexpr std::string_view kToolChoiceObjectFields[] = {"type", "function"};
constexpr std::string_view kToolChoiceFunctionFields[] = {"name"};

// Reads over text that check_value accepted, so the cursor meets no fault of its
// own: every false below means "does not fit", and nothing reads on after it.
class FitReader {
 public:
  // A reader that does not keep leaves every text out and only says whether the
  // value fits.
  FitReader(std::string_view text, bool keep) noexcept : cursor_(text), keep_(keep) {}

  int peek() noexcept { return cursor_.peek_after_blanks(); }

  bool string(std::string& out) {
    if (peek() != '"') return false;
    cursor_.eat();
    return keep_ ? cursor_.parse_checked_string_into(out) : cursor_.ignore_string();
  }

  bool optional_string(std::optional<std::string>& out) {
    if (peek() == 'n') {
      cursor_.eat();
      out.reset();
      return cursor_.parse_ident("ull");
    }
    return string(out.emplace());
  }

  // A record from an object (members by exact key, others skipped, a repeat not
  // fitting) or an array of exactly one element per member. set(k) reads the
  // value of member k.
  template <class Set>
  bool record(std::span<const std::string_view> fields, unsigned required, Set&& set) {
    const int c = peek();
    if (c == '[') {
      cursor_.eat();
      bool first = true;
      return elements(first, fields.size(), set);
    }
    if (c != '{') return false;
    cursor_.eat();
    unsigned seen = 0;
    bool first = true;
    for (;;) {
      bool has = false;
      std::string_view key;
      if (!next_member(first, has, key)) return false;
      if (!has) break;
      std::size_t k = 0;
      while (k < fields.size() && fields[k] != key) ++k;
      if (k == fields.size()) {
        if (!cursor_.skip_value()) return false;
        continue;
      }
      if (seen & (1u << k)) return false;
      seen |= 1u << k;
      if (!set(k)) return false;
    }
    return (seen & required) == required && cursor_.end_container(true, '{');
  }

  // An array of any length, set() reading each element.
  template <class Set>
  bool list(Set& set) {
    if (peek() != '[') return false;
    cursor_.eat();
    bool first = true;
    for (std::size_t index = 0;; ++index) {
      bool has = false;
      if (!cursor_.next_element(first, has)) return false;
      if (!has) break;
      if (!set(index)) return false;
    }
    return cursor_.end_container(true, '[');
  }

  // The rest of an array: exactly `count` more elements, then its end.
  template <class Set>
  bool elements(bool& first, std::size_t count, Set& set) {
    for (std::size_t k = 0; k < count; ++k) {
      bool has = false;
      if (!cursor_.next_element(first, has) || !has) return false;
      if (!set(k)) return false;
    }
    bool has = false;
    if (!cursor_.next_element(first, has) || has) return false;
    return cursor_.end_container(true, '[');
  }

  bool image_url(ImageUrl& out) {
    return record(kImageUrlFields, 0b01,
                  [&](std::size_t k) { return k == 0 ? string(out.url) : optional_string(out.detail); });
  }

  // 0 for "text", 1 for "image_url", -1 for any other value.
  int part_tag() {
    const int c = peek();
    if (c == '"') {
      cursor_.eat();
      std::string_view name;
      if (!cursor_.parse_string(name, scratch_)) return -1;
      if (name == "text") return 0;
      if (name == "image_url") return 1;
      return -1;
    }
    if (c >= '0' && c <= '9') {
      Number number;
      if (!cursor_.parse_number(number)) return -1;
      if (number.kind == Number::Kind::Unsigned && number.u <= 1) return static_cast<int>(number.u);
    }
    return -1;
  }

  bool content_part(ContentPart& out) {
    const int c = peek();
    if (c == '{') return tagged_part(out);
    if (c != '[') return false;
    // The array form: the tag, then the body's one element.
    cursor_.eat();
    bool first = true;
    bool has = false;
    if (!cursor_.next_element(first, has) || !has) return false;
    const int tag = part_tag();
    if (tag == 0) {
      ContentPartText text;
      auto set = [&](std::size_t) { return string(text.text); };
      if (!elements(first, 1, set)) return false;
      out = std::move(text);
      return true;
    }
    if (tag == 1) {
      ContentPartImageUrl image;
      auto set = [&](std::size_t) { return image_url(image.image_url); };
      if (!elements(first, 1, set)) return false;
      out = std::move(image);
      return true;
    }
    return false;
  }

 private:
  // The object form: one "type" member, anywhere among the others, picks the body.
  // Until it has been seen, both bodies are read on trial.
  bool tagged_part(ContentPart& out) {
    cursor_.eat();
    int tag = -1;
    unsigned texts = 0;
    unsigned images = 0;
    bool text_fits = false;
    bool image_fits = false;
    ContentPartText text;
    ContentPartImageUrl image;
    bool first = true;
    for (;;) {
      bool has = false;
      std::string_view key;
      if (!next_member(first, has, key)) return false;
      if (!has) break;
      if (key == "type") {
        if (tag >= 0) return false;  // a second tag
        tag = part_tag();
        if (tag < 0) return false;
      } else if (key == "text" && tag != 1) {
        if (++texts == 1 && peek() == '"') {
          text_fits = string(text.text);
        } else if (!cursor_.skip_value()) {
          return false;
        }
      } else if (key == "image_url" && tag != 0) {
        const std::size_t at = cursor_.position();
        if (++images == 1) image_fits = image_url(image.image_url);
        if (images > 1 || !image_fits) {
          cursor_.rewind(at);
          if (!cursor_.skip_value()) return false;
        }
      } else if (!cursor_.skip_value()) {
        return false;
      }
    }
    if (!cursor_.end_container(true, '{')) return false;
    if (tag == 0 && texts == 1 && text_fits) {
      out = std::move(text);
      return true;
    }
    if (tag == 1 && images == 1 && image_fits) {
      out = std::move(image);
      return true;
    }
    return false;
  }

  // The next key of an object with its colon; has false at the closing brace.
  bool next_member(bool& first, bool& has, std::string_view& key) {
    return cursor_.next_key(first, has, key, key_scratch_) && (!has || cursor_.object_colon());
  }

  JsonCursor cursor_;
  bool keep_;
  std::string key_scratch_;  // a key is compared before its value is read
  std::string scratch_;
};

}  // namespace

bool message_content_from(const CheckedValue& value, MessageContent& out) {
  FitReader reader(value.text, true);
  const int c = reader.peek();
  if (c == '"') return reader.string(out.emplace<std::string>());
  if (c != '[') return false;
  // A list of many small parts would take several times its text while it is
  // being built, for nothing if a later part fails: such a list is tried first
  // without keeping anything.
  if (value.elements * sizeof(ContentPart) > value.text.size()) {
    FitReader trial(value.text, false);
    auto try_part = [&](std::size_t) {
      ContentPart part;
      return trial.content_part(part);
    };
    if (!trial.list(try_part)) return false;
  }
  std::vector<ContentPart> parts;
  parts.reserve(value.elements);
  auto keep_part = [&](std::size_t) { return reader.content_part(parts.emplace_back()); };
  if (!reader.list(keep_part)) return false;
  out = std::move(parts);
  return true;
}

bool tool_choice_from(const CheckedValue& value, ToolChoice& out) {
  FitReader reader(value.text, true);
  if (reader.peek() == '"') return reader.string(out.emplace<std::string>());
  ToolChoiceObject object;
  const bool fits = reader.record(kToolChoiceObjectFields, 0b11, [&](std::size_t k) {
    if (k == 0) return reader.string(object.type);
    return reader.record(kToolChoiceFunctionFields, 0b1,
                         [&](std::size_t) { return reader.string(object.function.name); });
  });
  if (!fits) return false;
  out = std::move(object);
  return true;
}

}  // namespace lorvanta::model::detail
