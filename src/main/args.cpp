/*
 * Parses the command line with CLI11 into Args. Help, version and usage errors come back as an
 * ArgsExit that carries the exit status and the text meant for standard output or standard error.
 * parse() prints that text and ends the process.
 */
#include "main/args.hpp"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace lorvanta::startup {
namespace {

constexpr int kUsageErrorStatus = 2;

std::string invocation_name(const std::vector<std::string>& argv) {
  // An empty argv, or an empty first argument, falls back to "lorvanta". Otherwise the last path
  // component is used, so "/opt/bin/lorv" gives "lorv".
  if (argv.empty() || argv.front().empty()) return "lorvanta";
  return std::filesystem::path(argv.front()).filename().string();
}

}  // namespace

std::expected<Args, ArgsExit> Args::try_parse(const std::vector<std::string>& argv) {
  Args args;
  // Seeding the option variable with the default keeps that default when -c is not given.
  std::string config_text = args.config.string();
  std::string log_level;

  CLI::App app(kDescription, invocation_name(argv));
  app.set_version_flag("-V,--version", std::string("lorvanta ") + kVersion, "Print version");
  app.set_help_flag("-h,--help", "Print help");
  CLI::Option* config_option =
      app.add_option("-c,--config", config_text, "Configuration file path [default: lorvanta.yaml]")
          ->option_text("CONFIG");
  CLI::Option* level_option =
      app.add_option("-l,--log-level", log_level, "Log level (trace, debug, info, warn, error)")
          ->option_text("LOG_LEVEL");
  for (CLI::Option* option : {config_option, level_option}) {
    // Giving the same option twice is a usage error, instead of one value silently winning.
    option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  }

  // CLI11 reads the arguments after the invocation, last first.
  std::vector<std::string> rest;
  for (std::size_t i = argv.size(); i > 1; --i) rest.push_back(argv[i - 1]);

  std::ostringstream out;
  std::ostringstream err;
  try {
    app.parse(rest);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports help and version by throwing with a success code. Those requests exit with
    // status 0, with their text on standard output.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      app.exit(e, out, err);  // help or version text
      return std::unexpected(ArgsExit{0, out.str(), {}});
    }
    err << "error: " << e.what() << "\n\nUsage: " << app.get_name() << " [OPTIONS]\n\n"
        << "For more information, try '--help'.\n";
    return std::unexpected(ArgsExit{kUsageErrorStatus, {}, err.str()});
  }
  args.config = config_text;
  // log_level is set only when the option appeared, so an explicitly empty level still counts as
  // given.
  if (level_option->count() > 0) args.log_level = log_level;
  return args;
}

Args Args::parse(int argc, char** argv) {
  auto parsed = try_parse(std::vector<std::string>(argv, argv + argc));
  if (parsed) return std::move(*parsed);
  std::fputs(parsed.error().out.c_str(), stdout);
  std::fputs(parsed.error().err.c_str(), stderr);
  // The streams are flushed by hand because _Exit skips stdio cleanup.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(parsed.error().status);
}

}  // namespace lorvanta::startup
