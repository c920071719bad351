// Feeds arbitrary bytes to the chat request reader as a request body. Every
// input must end in a request or a read error. The written form of a request
// that was read must read back, and from then on stay the same: writing may
// lose only what JSON cannot hold (a non-finite number is written as null,
// which reads back as absent), so a second round changes nothing. Only blanks
// may follow the value of a request that was read: more blanks change nothing,
// and any other byte is refused as trailing characters, on that byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/chat_request.hpp"

namespace {

using lorvanta::model::ChatCompletionRequest;

void check_what_may_follow(std::string_view body, const ChatCompletionRequest& request) {
  std::string longer(body);
  longer += " \t\r\n";
  auto blanks = ChatCompletionRequest::from_json(longer);
  if (!blanks || blanks->to_json() != request.to_json()) {
    std::fprintf(stderr, "blanks after a request that was read change it:\n%s\n", longer.c_str());
    std::abort();
  }
  // The appended byte's line and column.
  const std::size_t last_feed = body.rfind('\n');
  std::size_t line = 1;
  for (char c : body) line += c == '\n';
  const std::size_t column = body.size() - (last_feed == std::string_view::npos ? 0 : last_feed + 1) + 1;
  longer.assign(body);
  longer += ']';
  auto trailing = ChatCompletionRequest::from_json(longer);
  if (trailing || trailing.error().category != lorvanta::model::ReadErrorCategory::Syntax ||
      trailing.error().to_string() !=
          "trailing characters at line " + std::to_string(line) + " column " + std::to_string(column)) {
    std::fprintf(stderr, "a byte after a request that was read is not refused as trailing:\n%s\n%s\n",
                 longer.c_str(), trailing ? "read" : trailing.error().to_string().c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto request = ChatCompletionRequest::from_json(body);
  if (!request) return 0;
  check_what_may_follow(body, *request);
  auto again = ChatCompletionRequest::from_json(request->to_json());
  if (!again) {
    std::fprintf(stderr, "the written form of a request that was read is refused:\n%s\n",
                 request->to_json().c_str());
    std::abort();
  }
  const std::string written = again->to_json();
  again = ChatCompletionRequest::from_json(written);
  if (!again) {
    std::fprintf(stderr, "a written form that was read once is refused:\n%s\n", written.c_str());
    std::abort();
  }
  if (again->to_json() != written) {
    std::fprintf(stderr, "the written form changes when read back:\n%s\n%s\n", written.c_str(),
                 again->to_json().c_str());
    std::abort();
  }
  return 0;
}
