// The bytes of one HTTP/1.1 client connection.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/http/fuzz/fuzz_exchange.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lorvanta::http::fuzz;
  run_exchange(Protocol::http1, std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
