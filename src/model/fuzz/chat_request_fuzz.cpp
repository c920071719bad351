// Feeds arbitrary bytes to the chat request reader as a request body. Every
// input must end in a request or a read error. The written form of a request
// that was read must read back, and from then on stay the same: writing may
// lose only what JSON cannot hold (a non-finite number is written as null,
// which reads back as absent), so a second round changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/chat_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using lorvanta::model::ChatCompletionRequest;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto request = ChatCompletionRequest::from_json(body);
  if (!request) return 0;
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
