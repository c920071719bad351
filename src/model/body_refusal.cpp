/*
 * Decides the refusal answers for chat-completions bodies and collects a body under a size limit.
 * is_json_content_type parses the media type by hand. It uses is_token for each name character and
 * parameters_are_well_formed for everything after the ';', and check_content_type turns a failure
 * into a 415 refusal. BodyCollector keeps a running size against its limit and stores the bytes in
 * a growing list of segments, which take() joins once the body is complete.
 */
#include "model/body_refusal.hpp"

#include <algorithm>

#include "text/ascii_case.hpp"

namespace lorvanta::model {
namespace {

// The token characters of a media type (RFC 7230 tchar).
bool is_token(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds ASCII capitals onto lower case, so one range test covers both.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

// The parameters after the ';' that ends the subtype: name=value pairs, each
// value a token or a quoted text, blanks allowed before a name and after a quote.
bool parameters_are_well_formed(std::string_view s, std::size_t start) {
  std::size_t i = start;
  const std::size_t n = s.size();
  while (i < n) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    const std::size_t name_start = i;
    while (i < n && is_token(static_cast<unsigned char>(s[i]))) ++i;
    // A name that runs to the end without an '=' fails.
    if (i == n) return false;  // no '='
    if (s[i] != '=' || i == name_start) return false;
    ++i;
    if (i < n && s[i] == '"') {
      ++i;
      const std::size_t value_start = i;
      for (;;) {
        if (i == n) return false;  // no closing quote
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // A quote right after the opening one counts as part of the value, so a closing quote
        // needs at least one character before it: a="" finds no closing quote and fails. A
        // backslash gets no special treatment.
        if (c == '"' && i > value_start) break;
        if (c < 0x20 || c == 0x7F) return false;
        ++i;
      }
      ++i;
      while (i < n && s[i] == ' ') ++i;
      if (i == n) return true;
      if (s[i] != ';') return false;
      ++i;
      continue;
    }
    const std::size_t value_start = i;
    while (i < n && is_token(static_cast<unsigned char>(s[i]))) ++i;
    // A token value that runs to the end closes the parameters; a trailing ';' is also accepted,
    // because the loop then ends with nothing left.
    if (i == n) return true;
    if (s[i] != ';' || i == value_start) return false;
    ++i;
  }
  return true;
}

}  // namespace

bool is_json_content_type(std::optional<std::string_view> content_type) noexcept {
  if (!content_type) return false;
  std::string_view s = *content_type;
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Space and tab pass; any other control byte or any non-ASCII byte refuses the header.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);

  // type "/" subtype ["+" suffix] [";" parameters]
  std::size_t i = 0;
  while (i < s.size() && is_token(static_cast<unsigned char>(s[i]))) ++i;
  if (i == 0 || i == s.size() || s[i] != '/') return false;
  const std::string_view type = s.substr(0, i);
  const std::size_t sub_start = ++i;
  std::size_t plus = std::string_view::npos;
  std::size_t sub_end = s.size();
  for (; i < s.size(); ++i) {
    const char c = s[i];
    // Each '+' after the first subtype character moves the split, so the last one decides:
    // "application/vnd.api+json" gives subtype "vnd.api" and suffix "json", but
    // "application/a+json+xml" gives suffix "xml" and is refused.
    if (c == '+' && i > sub_start) {
      plus = i;
    } else if (c == ';' && i > sub_start) {
      sub_end = i;
      break;
    } else if (!is_token(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  // Nothing after the '/', as in "application/", is refused.
  if (sub_end == sub_start) return false;
  if (sub_end < s.size() && !parameters_are_well_formed(s, sub_end + 1)) return false;
  const std::string_view subtype =
      s.substr(sub_start, (plus == std::string_view::npos ? sub_end : plus) - sub_start);
  const std::string_view suffix =
      plus == std::string_view::npos ? std::string_view{} : s.substr(plus + 1, sub_end - plus - 1);
  return text::equals_ignoring_ascii_case(type, "application") &&
         (text::equals_ignoring_ascii_case(subtype, "json") ||
          text::equals_ignoring_ascii_case(suffix, "json"));
}

std::optional<Refusal> check_content_type(std::optional<std::string_view> content_type) {
  if (is_json_content_type(content_type)) return std::nullopt;
  return Refusal{415, "Expected request with `Content-Type: application/json`"};
}

Refusal body_too_large() { return Refusal{413, "Failed to buffer the request body: length limit exceeded"}; }

Refusal body_receive_failed(std::string_view cause) {
  std::string body = "Failed to buffer the request body: ";
  body += cause;
  return Refusal{400, std::move(body)};
}

Refusal refusal_for(const ReadError& error) {
  if (error.category == ReadErrorCategory::Syntax) {
    return Refusal{400, "Failed to parse the request body as JSON: " + error.to_string()};
  }
  return Refusal{422, "Failed to deserialize the JSON body into the target type: " + error.to_string()};
}

bool BodyCollector::append(std::string_view chunk) {
  // Once the limit is passed, every later chunk is refused, even an empty one.
  if (over_) return false;
  // Subtracting from the limit instead of adding to the size cannot overflow, since size_ never
  // exceeds limit_; with limit 10 and size 8, a 3-byte chunk exceeds the 2 bytes left and is
  // refused, while a 2-byte chunk is taken.
  if (chunk.size() > limit_ - size_) {
    over_ = true;
    return false;
  }
  size_ += chunk.size();
  while (!chunk.empty()) {
    // A new segment starts only when the last one is full to its reserved size.
    if (segments_.empty() || segments_.back().size() == last_segment_bytes_) {
      // A first chunk of 100 bytes reserves 4096, one of 10000 bytes reserves 10000, and one of 1
      // MiB reserves 262144; every later segment reserves 262144.
      last_segment_bytes_ = segments_.empty()
                                ? std::min(kSegmentBytes, std::max(chunk.size(), kFirstSegmentBytes))
                                : kSegmentBytes;
      segments_.emplace_back();
      segments_.back().reserve(last_segment_bytes_);
    }
    std::string& last = segments_.back();
    const std::size_t n = std::min(chunk.size(), last_segment_bytes_ - last.size());
    last.append(chunk.substr(0, n));
    chunk.remove_prefix(n);
  }
  return true;
}

std::size_t BodyCollector::held_bytes() const noexcept {
  std::size_t total = 0;
  // Capacity, not size, is summed, so the total counts what is reserved, not only what is written.
  for (const std::string& segment : segments_) total += segment.capacity();
  return total;
}

std::string BodyCollector::take() && {
  // A single segment is handed over as it is, without a copy.
  if (segments_.size() == 1) return std::move(segments_.front());
  std::string bytes;
  bytes.reserve(size_);
  // Each segment goes as soon as it is copied, so the copy and the segments
  // together stay close to one body's size.
  for (std::string& segment : segments_) {
    bytes += segment;
    std::string().swap(segment);
  }
  // Afterwards the collector holds nothing; with no segments at all the result is an empty string.
  segments_.clear();
  size_ = 0;
  return bytes;
}

}  // namespace lorvanta::model
