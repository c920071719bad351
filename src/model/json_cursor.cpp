/*
 * Implements the cursor over text it only views: it scans strings eight bytes at a time and then
 * byte by byte, resolves escapes, sorts numbers into unsigned, negative or floating values, skips
 * whole values with a stack of open brackets instead of recursion, and handles the steps between
 * the members of containers. Each method advances pos_ and on a fault calls fail, which keeps only
 * the first error and the path rendered at that moment, then returns false so callers can pass the
 * result straight up. A fault raised by data_error_later has no place until end_container calls
 * fix_position. take_error comes last and turns the stored byte offset into a line and a byte
 * column.
 */
#include "model/json_cursor.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#include "model/json_value_description.hpp"
#include "text/utf8.hpp"

namespace lorvanta::model::detail {
namespace {

// kOnes repeats a byte value in every lane when multiplied by it, so kOnes * '"' is
// 0x2222222222222222.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
// The top bit of each of the eight bytes; a lane counts as a hit when its top bit ends up set.
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// The word-at-a-time tests of the string scans: each is true when one of the
// eight bytes of `w` is one that its scan stops at.

// '"', '\\', a control character or a byte above 0x7F: a string read for its
// value, whose UTF-8 is checked.
inline bool word_has_quote_backslash_control_or_non_ascii(std::uint64_t w) noexcept {
  // XOR turns every quote byte into zero. The (x - kOnes) & ~x test below then sets the top bit of
  // a lane that was zero. Borrows can mark bytes above a real zero too, but that only ends the
  // word loop early, because the byte loop after it tests each byte again.
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t backslash = w ^ (kOnes * '\\');
  // A byte below 0x20 wraps when 0x20 is taken from it and gets its top bit set. OR-ing in w
  // itself at the end catches bytes of 0x80 and above.
  const std::uint64_t below_space = w - kOnes * 0x20;
  const std::uint64_t has_quote = (quote - kOnes) & ~quote;
  const std::uint64_t has_backslash = (backslash - kOnes) & ~backslash;
  return ((below_space | has_quote | has_backslash | w) & kHighs) != 0;
}

// '"' or '\\': a string already checked once.
inline bool word_has_quote_or_backslash(std::uint64_t w) noexcept {
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t backslash = w ^ (kOnes * '\\');
  return ((((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHighs) != 0;
}

// '"', '\\' or a control character: a string skipped, whose bytes above 0x7F
// need no look (their high bits are cleared for the control test).
inline bool word_has_quote_backslash_or_control(std::uint64_t w) noexcept {
  // The quote and backslash tests are the same as in the value scan. Here only their hits are
  // kept.
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t backslash = w ^ (kOnes * '\\');
  // Clearing the top bits first makes 0x85 test as 0x05. The & ~w below then drops lanes whose own
  // top bit was set, so non-ASCII bytes never count as control characters.
  const std::uint64_t below_space = (w & ~kHighs) - kOnes * 0x20;
  const std::uint64_t has_quote = (quote - kOnes) & ~quote;
  const std::uint64_t has_backslash = (backslash - kOnes) & ~backslash;
  return (((below_space & ~w) | has_quote | has_backslash) & kHighs) != 0;
}

// Takes an int, so the -1 that peek returns at the end of the text is never a digit.
inline bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

// -1 marks a byte that is not a hex digit; decode_hex_escape refuses the escape on it.
inline int hex_value(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes cp as one to four UTF-8 bytes. For example, 0xE9 gives 0xC3 0xA9: 0xC0 | (0xE9 >> 6) and
// 0x80 | (0xE9 & 0x3F).
void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

// ---------------------------------------------------------------- errors

bool JsonCursor::fail(ReadErrorCategory category, std::string message, std::size_t at, bool positioned) {
  // The first error wins. Later calls change nothing but still return false, so every caller
  // unwinds.
  if (failed_) return false;
  failed_ = true;
  positioned_ = positioned;
  category_ = category;
  message_ = std::move(message);
  error_at_ = at;
  // The path is rendered now, because path_ is popped as the readers unwind after the fault.
  error_path_ = render_path();
  return false;
}

bool JsonCursor::syntax_error_at_peek(std::string_view message) {
  // Placed one past pos_ so that the column counts the byte being looked at. It is clamped to
  // size_ because at the end of the text there is no such byte.
  return fail(ReadErrorCategory::Syntax, std::string(message), std::min(size_, pos_ + 1), true);
}
bool JsonCursor::syntax_error_here(std::string_view message) {
  return fail(ReadErrorCategory::Syntax, std::string(message), pos_, true);
}
bool JsonCursor::data_error_here(std::string message) {
  return fail(ReadErrorCategory::Data, std::move(message), pos_, true);
}
bool JsonCursor::data_error_later(std::string message) {
  // error_at_ is only provisional here; fix_position replaces it once the enclosing record has
  // looked past its closing byte.
  return fail(ReadErrorCategory::Data, std::move(message), pos_, false);
}
void JsonCursor::fix_position() noexcept {
  if (failed_ && !positioned_) {
    positioned_ = true;
    error_at_ = pos_;
  }
}

// Keys follow a dot, except in first place, and indexes sit in brackets, so Key "messages", Index
// 2, Key "content" gives messages[2].content. A path made only of unknown members, or an empty
// one, renders as an empty string.
std::string JsonCursor::render_path() const {
  bool only_unknown = true;
  for (const auto& s : path_) only_unknown = only_unknown && s.kind == Segment::Kind::Unknown;
  if (only_unknown) return {};
  std::string out;
  bool first = true;
  for (const auto& s : path_) {
    if (s.kind == Segment::Kind::Index) {
      out.push_back('[');
      out += std::to_string(s.index);
      out.push_back(']');
    } else {
      if (!first) out.push_back('.');
      if (s.kind == Segment::Kind::Key) {
        out.append(s.key);
      } else {
        out.push_back('?');
      }
    }
    first = false;
  }
  return out;
}

// Moves the message and path out of the cursor, so take_error is meant to be called once.
ReadError JsonCursor::take_error() {
  ReadError error;
  error.category = category_;
  error.message = std::move(message_);
  error.path = std::move(error_path_);
  const std::size_t at = std::min(error_at_, size_);
  std::size_t line = 1;
  std::size_t line_start = 0;
  const unsigned char* p = data_;
  const unsigned char* end = data_ + at;
  while (p < end) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (nl == nullptr) break;
    ++line;
    p = static_cast<const unsigned char*>(nl) + 1;
    line_start = static_cast<std::size_t>(p - data_);
  }
  error.line = line;
  error.column = at - line_start;
  return error;
}

// ---------------------------------------------------------------- literals

bool JsonCursor::parse_ident(std::string_view rest) {
  // Each byte is consumed before it is compared, so a mismatch is placed just after the wrong
  // byte.
  for (char expected : rest) {
    if (pos_ == size_) return syntax_error_here("EOF while parsing a value");
    if (data_[pos_++] != static_cast<unsigned char>(expected)) return syntax_error_here("expected ident");
  }
  return true;
}

bool JsonCursor::object_colon() {
  const int c = peek_after_blanks();
  if (c == ':') {
    eat();
    return true;
  }
  // The end of the text is told apart from a wrong byte, and both are placed on the byte that was
  // looked at.
  if (c < 0) return syntax_error_at_peek("EOF while parsing an object");
  return syntax_error_at_peek("expected `:`");
}

// ---------------------------------------------------------------- strings

bool JsonCursor::decode_hex_escape(unsigned& out) {
  // With fewer than four bytes left, the reader jumps to the end so that the EOF fault is placed
  // there.
  if (size_ - pos_ < 4) {
    pos_ = size_;
    return syntax_error_here("EOF while parsing a string");
  }
  unsigned n = 0;
  for (int k = 0; k < 4; ++k) {
    // Each hex digit is consumed before it is checked, so the column of an invalid escape includes
    // the bad digit. "00e9" builds n = 0x00E9.
    const int v = hex_value(data_[pos_]);
    ++pos_;
    if (v < 0) return syntax_error_here("invalid escape");
    n = (n << 4) | static_cast<unsigned>(v);
  }
  out = n;
  return true;
}

bool JsonCursor::parse_unicode_escape(std::string& scratch) {
  unsigned n = 0;
  if (!decode_hex_escape(n)) return false;
  // A value from 0xDC00 to 0xDFFF is refused when it comes on its own.
  if (n >= 0xDC00 && n <= 0xDFFF) return syntax_error_here("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(scratch, n);
    return true;
  }
  // A leading surrogate: the trailing one must follow as another \u escape.
  if (pos_ == size_) return syntax_error_here("EOF while parsing a string");
  if (data_[pos_++] != '\\') return syntax_error_here("unexpected end of hex escape");
  if (pos_ == size_) return syntax_error_here("EOF while parsing a string");
  if (data_[pos_++] != 'u') return syntax_error_here("unexpected end of hex escape");
  unsigned n2 = 0;
  if (!decode_hex_escape(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return syntax_error_here("lone leading surrogate in hex escape");
  // Joins the pair: D83D and DE00 give ((0x3D << 10) | 0x200) + 0x10000 = 0x1F600.
  append_utf8(scratch, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

bool JsonCursor::parse_escape(std::string& scratch) {
  if (pos_ == size_) return syntax_error_here("EOF while parsing a string");
  const unsigned char c = data_[pos_++];
  switch (c) {
    case '"':
      scratch.push_back('"');
      return true;
    case '\\':
      scratch.push_back('\\');
      return true;
    case '/':
      scratch.push_back('/');
      return true;
    case 'b':
      scratch.push_back('\b');
      return true;
    case 'f':
      scratch.push_back('\f');
      return true;
    case 'n':
      scratch.push_back('\n');
      return true;
    case 'r':
      scratch.push_back('\r');
      return true;
    case 't':
      scratch.push_back('\t');
      return true;
    case 'u':
      return parse_unicode_escape(scratch);
    default:
      return syntax_error_here("invalid escape");
  }
}

// Copies into scratch only after an escape has been seen. Without one, out views the text itself.
// With one, out views scratch, which must outlive the view.
bool JsonCursor::parse_string(std::string_view& out, std::string& scratch) {
  scratch.clear();
  bool escaped = false;
  bool bad_utf8 = false;  // reported once the string has ended, as for the whole text
  std::size_t start = pos_;
  for (;;) {
    // Word loop; a hit only stops it, and the byte loop decides which byte it was.
    while (size_ - pos_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, data_ + pos_, 8);
      if (word_has_quote_backslash_control_or_non_ascii(w)) break;
      pos_ += 8;
    }
    while (pos_ < size_) {
      const unsigned char c = data_[pos_];
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++pos_;
    }
    if (pos_ == size_) return syntax_error_here("EOF while parsing a string");
    const unsigned char c = data_[pos_];
    if (c == '"') {
      const char* chars = reinterpret_cast<const char*>(data_);
      if (escaped) {
        // Appends the plain run since the last escape, so scratch holds the whole decoded string.
        scratch.append(chars + start, pos_ - start);
        out = scratch;
      } else {
        out = std::string_view(chars + start, pos_ - start);
      }
      ++pos_;
      // Invalid UTF-8 is reported after the closing quote. A missing quote or a control character
      // returns earlier, so those faults take priority over it.
      if (bad_utf8) return syntax_error_here("invalid unicode code point");
      return true;
    }
    if (c == '\\') {
      // Saves the plain bytes before the backslash, then resolves the escape onto the end of
      // scratch; start moves past it afterwards.
      scratch.append(reinterpret_cast<const char*>(data_) + start, pos_ - start);
      escaped = true;
      ++pos_;
      if (!parse_escape(scratch)) return false;
      start = pos_;
      continue;
    }
    if (c < 0x20) {
      ++pos_;
      return syntax_error_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // A zero length marks an invalid sequence. Only that one byte is stepped over, and scanning
    // goes on so that later syntax faults still take priority.
    const std::size_t length = text::utf8_sequence_length(data_ + pos_, size_ - pos_);
    if (length == 0) {
      bad_utf8 = true;
      ++pos_;
    } else {
      pos_ += length;
    }
  }
}

// target serves as the scratch buffer. When the string had an escape, the view already points at
// target's contents; otherwise the bytes from the text are copied in.
bool JsonCursor::parse_string_into(std::string& target) {
  std::string_view view;
  if (!parse_string(view, target)) return false;
  if (view.data() != target.data()) target.assign(view);
  return true;
}

// Stops only at a quote or backslash. Control bytes and UTF-8 are not checked again, so this
// relies on the text having been read once already by parse_string.
bool JsonCursor::parse_checked_string_into(std::string& target) {
  target.clear();
  const char* chars = reinterpret_cast<const char*>(data_);
  std::size_t start = pos_;
  for (;;) {
    while (size_ - pos_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, data_ + pos_, 8);
      if (word_has_quote_or_backslash(w)) break;
      pos_ += 8;
    }
    while (pos_ < size_ && data_[pos_] != '"' && data_[pos_] != '\\') ++pos_;
    if (pos_ == size_) return syntax_error_here("EOF while parsing a string");
    target.append(chars + start, pos_ - start);
    // Consumes the quote or backslash it stopped at; after a backslash, the escape is resolved
    // onto target.
    if (data_[pos_++] == '"') return true;
    if (!parse_escape(target)) return false;
    start = pos_;
  }
}

bool JsonCursor::ignore_escape() {
  if (pos_ == size_) return syntax_error_here("EOF while parsing a string");
  const unsigned char c = data_[pos_++];
  switch (c) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return true;
    case 'u': {
      unsigned ignored = 0;
      return decode_hex_escape(ignored);
    }
    default:
      return syntax_error_here("invalid escape");
  }
}

// Unlike parse_string, bytes above 0x7F are passed over without a look at their UTF-8.
bool JsonCursor::ignore_string() {
  for (;;) {
    while (size_ - pos_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, data_ + pos_, 8);
      if (word_has_quote_backslash_or_control(w)) break;
      pos_ += 8;
    }
    while (pos_ < size_) {
      const unsigned char c = data_[pos_];
      if (c < 0x20 || c == '"' || c == '\\') break;
      ++pos_;
    }
    if (pos_ == size_) return syntax_error_here("EOF while parsing a string");
    const unsigned char c = data_[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c == '\\') {
      ++pos_;
      if (!ignore_escape()) return false;
      continue;
    }
    ++pos_;
    return syntax_error_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// ---------------------------------------------------------------- numbers

bool JsonCursor::parse_number(Number& out) {
  // The caller has checked that the byte at pos_ is '-' or a digit.
  const std::size_t start = pos_;
  bool positive = true;
  if (data_[pos_] == '-') {
    ++pos_;
    positive = false;
  }
  if (pos_ == size_) return syntax_error_here("EOF while parsing a value");
  const unsigned char first = data_[pos_++];
  std::uint64_t significand = 0;
  if (first == '0') {
    if (is_digit(peek())) return syntax_error_at_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = first - '0';
    while (is_digit(peek())) {
      const unsigned digit = data_[pos_] - '0';
      // UINT64_MAX / 10 is 1844674407370955161 and UINT64_MAX % 10 is 5, so any further digit
      // after a larger significand, or a digit above 5 after an equal one, would overflow.
      if (significand >= UINT64_MAX / 10 && (significand > UINT64_MAX / 10 || digit > UINT64_MAX % 10)) {
        // Beyond 64 bits: read on as a floating-point number.
        while (is_digit(peek())) ++pos_;
        return float_tail(positive, start, true, out);
      }
      ++pos_;
      significand = significand * 10 + digit;
    }
  } else {
    return syntax_error_here("invalid number");
  }
  const int next = peek();
  // A fraction or exponent makes the number a Float. nonzero_digits tells float_tail whether a
  // huge exponent means infinity or zero.
  if (next == '.' || next == 'e' || next == 'E') return float_tail(positive, start, significand != 0, out);
  if (positive) {
    out.kind = Number::Kind::Unsigned;
    out.u = significand;
    return true;
  }
  // -0 stays a Float to keep its sign. Magnitudes up to 2^63 fit in int64, so -9223372036854775808
  // is Signed and -9223372036854775809 becomes a Float.
  if (significand == 0 || significand > (static_cast<std::uint64_t>(INT64_MAX) + 1)) {
    out.kind = Number::Kind::Float;  // -0, or below the 64-bit signed range
    out.f = -static_cast<double>(significand);
    return true;
  }
  out.kind = Number::Kind::Signed;
  // Unsigned negation with wrap-around; a significand of 2^63 lands on INT64_MIN.
  out.i = static_cast<std::int64_t>(0 - significand);
  return true;
}

// The fraction and exponent of a number whose integer digits have been read.
bool JsonCursor::float_tail(bool positive, std::size_t start, bool nonzero_digits, Number& out) {
  if (peek() == '.') {
    ++pos_;
    bool any = false;
    while (is_digit(peek())) {
      nonzero_digits = nonzero_digits || data_[pos_] != '0';
      ++pos_;
      any = true;
    }
    // "1." followed by another byte is an invalid number placed on that byte; at the end of the
    // text it is an EOF fault.
    if (!any) {
      if (pos_ < size_) return syntax_error_at_peek("invalid number");
      return syntax_error_at_peek("EOF while parsing a value");
    }
  }
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    bool positive_exp = true;
    if (peek() == '+') {
      ++pos_;
    } else if (peek() == '-') {
      ++pos_;
      positive_exp = false;
    }
    if (pos_ == size_) return syntax_error_here("EOF while parsing a value");
    const unsigned char c = data_[pos_++];
    if (!is_digit(c)) return syntax_error_here("invalid number");
    std::int32_t exp = c - '0';
    while (is_digit(peek())) {
      const int digit = data_[pos_] - '0';
      ++pos_;
      // INT32_MAX is 2147483647. An exponent beyond it makes 1e99999999999 out of range, while
      // 0e99999999999 and 1e-99999999999 become zero with the sign of the number.
      if (exp >= INT32_MAX / 10 && (exp > INT32_MAX / 10 || digit > INT32_MAX % 10)) {
        // An exponent beyond 32 bits: infinite, or zero.
        if (nonzero_digits && positive_exp) return syntax_error_here("number out of range");
        while (is_digit(peek())) ++pos_;
        out.kind = Number::Kind::Float;
        out.f = positive ? 0.0 : -0.0;
        return true;
      }
      exp = exp * 10 + digit;
    }
  }
  const char* first = reinterpret_cast<const char*>(data_ + start);
  const char* last = reinterpret_cast<const char*>(data_ + pos_);
  double value = 0;
  // Parses the whole text from start, including any '-'. The checks above leave it well formed.
  const auto result = std::from_chars(first, last, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Too large or too small for 64 bits: look at where the first significant
    // digit stands.
    const char* p = first + (positive ? 0 : 1);
    long long magnitude = 0;  // decimal exponent of the first significant digit
    bool found = false;
    long long int_digits = 0;
    for (; p < last && is_digit(*p); ++p, ++int_digits) {
      if (!found && *p != '0') {
        found = true;
        magnitude = 0;
      }
      if (found) ++magnitude;
    }
    if (found) magnitude -= 1;
    if (p < last && *p == '.') {
      ++p;
      long long place = -1;
      for (; p < last && is_digit(*p); ++p, --place) {
        if (!found && *p != '0') {
          found = true;
          magnitude = place;
        }
      }
    }
    long long exp = 0;
    if (p < last && (*p == 'e' || *p == 'E')) {
      ++p;
      bool neg = false;
      if (*p == '+' || *p == '-') neg = *p++ == '-';
      // The exponent is capped at 1e11 so that long long arithmetic cannot overflow; its digits
      // were already checked in the loop above.
      for (; p < last; ++p) exp = std::min(exp * 10 + (*p - '0'), 100000000000LL);
      if (neg) exp = -exp;
    }
    // A sum above zero means the value is at least 10 and overflowed. Otherwise it underflowed and
    // becomes a signed zero, so 0.00012e-400 reads as 0.0.
    if (found && magnitude + exp > 0) return syntax_error_here("number out of range");
    value = positive ? 0.0 : -0.0;
  } else if (std::isinf(value)) {
    return syntax_error_here("number out of range");
  }
  out.kind = Number::Kind::Float;
  out.f = value;
  return true;
}

// Checks the syntax of a number's digits, fraction and exponent without range checks; the '-' has
// already been eaten. The end of the text reads as byte 0 and is refused.
bool JsonCursor::ignore_integer() {
  const int first = pos_ < size_ ? data_[pos_++] : 0;
  if (first == '0') {
    if (is_digit(peek())) return syntax_error_at_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek())) ++pos_;
  } else {
    return syntax_error_here("invalid number");
  }
  if (peek() == '.') {
    ++pos_;
    bool any = false;
    while (is_digit(peek())) {
      ++pos_;
      any = true;
    }
    if (!any) return syntax_error_at_peek("invalid number");
  }
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    const int c = pos_ < size_ ? data_[pos_++] : 0;
    if (!is_digit(c)) return syntax_error_here("invalid number");
    while (is_digit(peek())) ++pos_;
  }
  return true;
}

// ---------------------------------------------------------------- skipping

bool JsonCursor::skip_value() {
  // skip_stack_ holds the opening byte of each container still open, so depth costs heap memory
  // and no recursion. It is cleared for each call.
  skip_stack_.clear();
  for (;;) {
    const int c = peek_after_blanks();
    unsigned char frame = 0;
    switch (c) {
      case -1:
        return syntax_error_at_peek("EOF while parsing a value");
      case 'n':
        eat();
        if (!parse_ident("ull")) return false;
        break;
      case 't':
        eat();
        if (!parse_ident("rue")) return false;
        break;
      case 'f':
        eat();
        if (!parse_ident("alse")) return false;
        break;
      case '-':
        eat();
        if (!ignore_integer()) return false;
        break;
      case '"':
        eat();
        if (!ignore_string()) return false;
        break;
      case '[':
      case '{':
        eat();
        frame = static_cast<unsigned char>(c);
        break;
      default:
        if (is_digit(c)) {
          if (!ignore_integer()) return false;
          break;
        }
        return syntax_error_at_peek("expected value");
    }
    bool accept_comma;
    unsigned char current;
    // A container just opened takes no comma first. It may close at once, as in "[]" or "{}";
    // otherwise its first member follows.
    if (frame != 0) {
      accept_comma = false;
      current = frame;
    } else {
      // A scalar with no container open is the whole value.
      if (skip_stack_.empty()) return true;
      current = skip_stack_.back();
      skip_stack_.pop_back();
      accept_comma = true;
    }
    // Close every container that ends here; stop before the next value.
    for (;;) {
      const int d = peek_after_blanks();
      if (d == ',' && accept_comma) {
        eat();
        break;
      }
      const bool closes = (d == ']' && current == '[') || (d == '}' && current == '{');
      if (!closes) {
        if (d < 0) {
          return syntax_error_at_peek(current == '[' ? "EOF while parsing a list"
                                                     : "EOF while parsing an object");
        }
        if (accept_comma) {
          return syntax_error_at_peek(current == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
        }
        // Only reached right after an opening bracket, when the first member begins here.
        break;
      }
      eat();
      if (skip_stack_.empty()) return true;
      current = skip_stack_.back();
      skip_stack_.pop_back();
      accept_comma = true;
    }
    // Inside an object, the key and its colon are read here, so each loop turn starts at a value.
    if (current == '{') {
      const int k = peek_after_blanks();
      if (k < 0) return syntax_error_at_peek("EOF while parsing an object");
      if (k != '"') return syntax_error_at_peek("key must be a string");
      eat();
      if (!ignore_string()) return false;
      const int colon = peek_after_blanks();
      if (colon < 0) return syntax_error_at_peek("EOF while parsing an object");
      if (colon != ':') return syntax_error_at_peek("expected `:`");
      eat();
    }
    if (skip_stack_.capacity() == 0) skip_stack_.reserve(kUsualDepth);
    // The container is pushed back and awaited again after the next value. "[1,{}]" pushes '[',
    // reads 1, takes the comma, pushes '[' again, opens and closes {}, then closes ']' with the
    // stack empty.
    skip_stack_.push_back(current);
  }
}

// ---------------------------------------------------------------- wrong kinds

bool JsonCursor::invalid_type_at_peek(std::string_view expected) {
  // Scalars are consumed, so their own syntax faults win and the type error lands after them.
  // Containers are not consumed.
  const int c = peek();
  std::string found;
  switch (c) {
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      eat();
      std::string scratch;
      std::string_view text;
      if (!parse_string(text, scratch)) return false;
      found = describe_string(text);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      if (c == '-' || is_digit(c)) {
        Number number;
        if (!parse_number(number)) return false;
        found = describe_number(number);
        break;
      }
      return syntax_error_at_peek("expected value");
  }
  std::string message = "invalid type: ";
  message += found;
  message += ", expected ";
  message += expected;
  return data_error_here(std::move(message));
}

// ---------------------------------------------------------------- between members

bool JsonCursor::next_key(bool& first, bool& has_key, std::string_view& key, std::string& scratch) {
  // Faults raised before the key is read render the member as "?". On success the marker is
  // popped.
  push_unknown();
  int c = peek_after_blanks();
  if (c < 0) return syntax_error_at_peek("EOF while parsing an object");
  if (c == '}') {
    has_key = false;
    pop();
    return true;
  }
  // A comma is accepted only after a member; a comma before the first member falls to the
  // key-must-be-a-string fault.
  if (c == ',' && !first) {
    eat();
    c = peek_after_blanks();
  } else if (first) {
    first = false;
  } else {
    return syntax_error_at_peek("expected `,` or `}`");
  }
  if (c == '"') {
    eat();
    if (!parse_string(key, scratch)) return false;
    has_key = true;
    pop();
    return true;
  }
  // The comma of {"a":1,} is already eaten, so the fault lands on the '}'.
  if (c == '}') return syntax_error_at_peek("trailing comma");
  if (c < 0) return syntax_error_at_peek("EOF while parsing a value");
  return syntax_error_at_peek("key must be a string");
}

bool JsonCursor::next_element(bool& first, bool& has_element) {
  int c = peek_after_blanks();
  if (c == ']') {
    has_element = false;
    return true;
  }
  if (c == ',' && !first) {
    eat();
    c = peek_after_blanks();
  } else if (c < 0) {
    return syntax_error_at_peek("EOF while parsing a list");
  } else if (first) {
    first = false;
  } else {
    return syntax_error_at_peek("expected `,` or `]`");
  }
  // A ']' right after an eaten comma, as in [1,], is a trailing comma placed on that ']'.
  if (c == ']') return syntax_error_at_peek("trailing comma");
  if (c < 0) return syntax_error_at_peek("EOF while parsing a value");
  has_element = true;
  return true;
}

// With ok, the closing byte must come next. Without it, the reader only looks for the closing
// byte, eats it if present, and gives an error still without position the place reached.
bool JsonCursor::end_container(bool ok, char open) {
  const int c = peek_after_blanks();
  if (open == '{') {
    if (c == '}') {
      eat();
      if (!ok) fix_position();
      return ok;
    }
    if (!ok) {
      fix_position();
      return false;
    }
    if (c == ',') return syntax_error_at_peek("trailing comma");
    if (c < 0) return syntax_error_at_peek("EOF while parsing an object");
    return syntax_error_at_peek("trailing characters");
  }
  if (c == ']') {
    eat();
    if (!ok) fix_position();
    return ok;
  }
  // The comma and the blanks after it are consumed before any unpositioned error is placed, so the
  // place lands on the byte that follows them.
  if (c == ',') {
    eat();
    const int d = peek_after_blanks();
    if (!ok) {
      fix_position();
      return false;
    }
    return syntax_error_at_peek(d == ']' ? "trailing comma" : "trailing characters");
  }
  if (!ok) {
    fix_position();
    return false;
  }
  if (c < 0) return syntax_error_at_peek("EOF while parsing a list");
  return syntax_error_at_peek("trailing characters");
}

}  // namespace lorvanta::model::detail
