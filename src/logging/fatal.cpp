#include "logging/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace lorvanta::log {

void fatal(std::string_view message) noexcept {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::fflush(stdout);
  // No static destructors: other threads may still be running.
  std::_Exit(kFatalExitStatus);
}

}  // namespace lorvanta::log
