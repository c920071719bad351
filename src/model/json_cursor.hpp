#pragma once
// The byte-level JSON reader under the typed request readers: blanks, strings,
// numbers, literals, skipping of values, the nesting budget, the path of the value
// being read, and the one error that ends a read. Positions follow where the
// reader stands: a syntax fault on the offending byte (column includes it), a
// value of the wrong kind after the value, a record fault after the record.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/read_error.hpp"

namespace lorvanta::model::detail {

struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;  // Unsigned
  std::int64_t i = 0;   // Signed: always negative
  double f = 0;         // Float: with a fraction or exponent, -0, or beyond the 64-bit integer ranges
};

class JsonCursor {
 public:
  static constexpr int kNestingBudget = 128;

  explicit JsonCursor(std::string_view text) noexcept
      : data_(reinterpret_cast<const unsigned char*>(text.data())), size_(text.size()) {}

  // ---- bytes
  // Skips blanks; the next byte, or -1 at the end of the text.
  int peek_after_blanks() noexcept {
    while (pos_ < size_) {
      const unsigned char c = data_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++pos_;
    }
    return -1;
  }
  int peek() const noexcept { return pos_ < size_ ? data_[pos_] : -1; }
  void eat() noexcept { ++pos_; }
  std::size_t position() const noexcept { return pos_; }
  // The text from `start` up to where the reader stands.
  std::string_view text_since(std::size_t start) const noexcept {
    return {reinterpret_cast<const char*>(data_) + start, pos_ - start};
  }
  // Back to an earlier position, for a second look at text already read without fault.
  void rewind(std::size_t position) noexcept { pos_ = position; }

  // ---- nesting budget: enter() before eating '[' or '{' of a value read for the model.
  bool enter() {
    if (--remaining_depth_ == 0) return syntax_error_at_peek("recursion limit exceeded");
    return true;
  }
  void leave() noexcept { ++remaining_depth_; }

  // ---- path of the value being read
  void push_key(std::string_view key) { push({Segment::Kind::Key, key, 0}); }
  void push_index(std::size_t index) { push({Segment::Kind::Index, {}, index}); }
  // A member whose key has not been read yet.
  void push_unknown() { push({Segment::Kind::Unknown, {}, 0}); }
  void pop() noexcept { path_.pop_back(); }

  // ---- errors; each returns false so that callers can `return cursor.xxx(...)`.
  // A syntax fault on the byte the reader looks at (the column includes it).
  bool syntax_error_at_peek(std::string_view message);
  // A syntax fault positioned where the reader stands (after what it consumed).
  bool syntax_error_here(std::string_view message);
  // A value that does not fit, positioned where the reader stands.
  bool data_error_here(std::string message);
  // A record-level fault; positioned by the enclosing record once it has looked
  // past its closing brace or bracket (see fix_position).
  bool data_error_later(std::string message);
  // Gives an error still without position the current one.
  void fix_position() noexcept;
  bool failed() const noexcept { return failed_; }
  // The error with its line and column worked out.
  ReadError take_error();

  // ---- tokens
  // The rest of true, false or null, the first letter eaten.
  bool parse_ident(std::string_view rest);
  // A string whose opening quote has been eaten; escapes resolved, UTF-8 checked.
  // `out` is the string itself when it holds no escape, else `scratch`.
  bool parse_string(std::string_view& out, std::string& scratch);
  // The same into `target`.
  bool parse_string_into(std::string& target);
  // The same, for text already read once without fault: its bytes are not
  // checked again.
  bool parse_checked_string_into(std::string& target);
  // A string whose opening quote has been eaten, checked for syntax only.
  bool ignore_string();
  // A number at '-' or a digit.
  bool parse_number(Number& out);
  // Skips one value of any depth, iteratively, checking only its syntax; uses no
  // nesting budget.
  bool skip_value();
  // The ':' between a key and its value.
  bool object_colon();
  // The "invalid type: {found}, expected {expected}" refusal for the value at the
  // reader, consumed when it is a scalar (its own syntax faults win).
  bool invalid_type_at_peek(std::string_view expected);

  // ---- the steps between the members of an object and the elements of an array
  // Before a key: has_key false when '}' comes next (not eaten); else the key is
  // read into key (or scratch). Faults here are positioned on the member "?".
  bool next_key(bool& first, bool& has_key, std::string_view& key, std::string& scratch);
  // Before an element: has_element false when ']' comes next (not eaten).
  bool next_element(bool& first, bool& has_element);
  // After the body of an array or object read for the model: on success the
  // closing byte must follow; on failure the reader only looks past it, and an
  // error without position takes the position reached.
  bool end_container(bool ok, char open);

 private:
  struct Segment {
    enum class Kind : std::uint8_t { Key, Index, Unknown };
    Kind kind;
    std::string_view key;
    std::size_t index;
  };

  // The path's first push makes room for a usual depth at once, rather than
  // growing it a step at a time for every text read.
  static constexpr std::size_t kUsualDepth = 16;
  void push(const Segment& segment) {
    if (path_.capacity() == 0) path_.reserve(kUsualDepth);
    path_.push_back(segment);
  }

  bool fail(ReadErrorCategory category, std::string message, std::size_t at, bool positioned);
  std::string render_path() const;
  bool parse_escape(std::string& scratch);
  bool parse_unicode_escape(std::string& scratch);
  bool decode_hex_escape(unsigned& out);
  bool ignore_escape();
  bool ignore_integer();
  bool float_tail(bool positive, std::size_t start, bool nonzero_digits, Number& out);

  const unsigned char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  int remaining_depth_ = kNestingBudget;
  std::vector<Segment> path_;
  std::vector<unsigned char> skip_stack_;

  bool failed_ = false;
  bool positioned_ = false;
  ReadErrorCategory category_ = ReadErrorCategory::Syntax;
  std::string message_;
  std::string error_path_;
  std::size_t error_at_ = 0;
};

}  // namespace lorvanta::model::detail
