#pragma once
// The token usage an answer reports: "usage"."prompt_tokens" and
// "usage"."completion_tokens" of a JSON text, found in one pass over its bytes
// without building a tree. The text is read with the limits of the request
// reader (nesting, UTF-8 in strings); of repeated member names the last counts.

#include <cstdint>
#include <optional>
#include <string_view>

namespace lorvanta::server::chat {

// Each count is present only when it is a JSON integer from 0 to 2^64 - 1
// written without fraction or exponent.
struct UsageFields {
  std::optional<std::uint64_t> prompt_tokens;
  std::optional<std::uint64_t> completion_tokens;

  friend bool operator==(const UsageFields&, const UsageFields&) = default;
};

// None when the text is not exactly one JSON value (blanks around it allowed).
std::optional<UsageFields> read_usage(std::string_view text);

struct Usage {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;

  friend bool operator==(const Usage&, const Usage&) = default;
};

// The usage of a whole answer body: none when the body is not JSON; a count
// that is absent or not a qualifying integer is 0.
std::optional<Usage> usage_of_answer(std::string_view body);

}  // namespace lorvanta::server::chat
