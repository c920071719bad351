// Feeds arbitrary bytes to the configuration reader as the text of a file.
// Every input must end in a record (which is then validated) or an error with
// a message and, where it has one, a position that counts from 1. Seeds: the
// corpus of the configuration tests (tests/config/corpus).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "config/config.hpp"
#include "config/validation.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "configuration reader: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using lorvanta::config::Config;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = Config::from_yaml_str(text);
  if (config) {
    (void)lorvanta::config::validation_failure(*config);
    return 0;
  }
  const auto& error = config.error();
  if (error.message.empty()) fail("an error without a message");
  if (error.position && (error.position->line < 1 || error.position->column < 1)) {
    fail("an error position that does not count from 1");
  }
  (void)error.debug_string();
  return 0;
}
