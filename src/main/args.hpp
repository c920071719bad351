#pragma once
// The command line: the configuration file path and an optional log filter.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lorvanta::startup {

inline constexpr const char* kVersion = "0.1.0";
inline constexpr const char* kDescription =
    "Local LLM preprocessor - guards the boundary between workspace and remote inference APIs";

// The process ends instead of going on: help or version (status 0) or a usage
// error (status 2), with what to print on each stream.
struct ArgsExit {
  int status = 0;
  std::string out;
  std::string err;
};

struct Args {
  std::filesystem::path config = "lorvanta.yaml";
  std::optional<std::string> log_level;

  // Reads the command line (the first element is the invocation).
  static std::expected<Args, ArgsExit> try_parse(const std::vector<std::string>& argv);
  // Reads the process's command line; prints and exits for help, version and usage errors.
  static Args parse(int argc, char** argv);
};

}  // namespace lorvanta::startup
