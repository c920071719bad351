/*
 * Tests Args::try_parse, which takes the whole argv, program path first. On success it fills a
 * config path, defaulting to lorvanta.yaml, and an optional log level kept as raw text. Otherwise
 * it returns an ArgsExit carrying a status and the text for out or err. Help and version end with
 * status 0 and text on out; misuse ends with status 2 and an err message that points to --help.
 */
#include "main/args.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/row_printer.hpp"

namespace lorvanta::startup {
namespace {

// try_parse expects the program path as its first element, so the helper puts one in front and
// rows list only options.
std::expected<Args, ArgsExit> parse(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "/usr/local/bin/lorvanta");
  return Args::try_parse(rest);
}

TEST(ArgsParse, DefaultsWithoutArguments) {
  auto args = parse({});
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(args->config, "lorvanta.yaml");
  // Without -l the level stays unset rather than taking a default.
  EXPECT_FALSE(args->log_level.has_value());
}

struct AcceptedCase {
  std::string name;
  std::vector<std::string> argv;
  std::string config;
  std::optional<std::string> log_level;
};

void PrintTo(const AcceptedCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class ArgsAccepted : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(ArgsAccepted, FillsTheRecord) {
  auto args = parse(GetParam().argv);
  // On failure, err is printed to show why.
  ASSERT_TRUE(args.has_value()) << args.error().err;
  EXPECT_EQ(args->config, GetParam().config);
  EXPECT_EQ(args->log_level, GetParam().log_level);
}

// Long options take their value separately or after =, and short ones take it separately or
// attached, so -cd.yaml gives d.yaml. The log level is not checked against level names, so "loud"
// passes.
INSTANTIATE_TEST_SUITE_P(
    Forms, ArgsAccepted,
    ::testing::Values(AcceptedCase{"LongSeparate", {"--config", "a.yaml"}, "a.yaml", std::nullopt},
                      AcceptedCase{"LongJoined", {"--config=b.yaml", "--log-level=debug"}, "b.yaml", "debug"},
                      AcceptedCase{"ShortSeparate", {"-c", "c.yaml", "-l", "error"}, "c.yaml", "error"},
                      AcceptedCase{"ShortAttached", {"-cd.yaml", "-lwarn"}, "d.yaml", "warn"},
                      AcceptedCase{"AnyFilterText",
                                   {"-l", "lorvanta::server=loud"},
                                   "lorvanta.yaml",
                                   "lorvanta::server=loud"}),
    [](const auto& info) { return info.param.name; });

struct ExitCase {
  std::string name;
  std::vector<std::string> argv;
  int status;
};

void PrintTo(const ExitCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class ArgsExits : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ArgsExits, EndsWithStatus) {
  auto args = parse(GetParam().argv);
  ASSERT_FALSE(args.has_value());
  EXPECT_EQ(args.error().status, GetParam().status);
  // Status 0 means help or version, with the text on out and nothing on err; any other status is
  // misuse whose message mentions --help.
  if (GetParam().status == 0) {
    EXPECT_FALSE(args.error().out.empty());
    EXPECT_TRUE(args.error().err.empty());
  } else {
    EXPECT_TRUE(args.error().out.empty());
    EXPECT_NE(args.error().err.find("--help"), std::string::npos) << args.error().err;
  }
}

// A repeated option, an unknown option, an option missing its value at the end and any positional
// word all end with status 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgsExits,
    ::testing::Values(ExitCase{"HelpLong", {"--help"}, 0}, ExitCase{"HelpShort", {"-h"}, 0},
                      ExitCase{"VersionLong", {"--version"}, 0}, ExitCase{"VersionShort", {"-V"}, 0},
                      ExitCase{"ConfigTwice", {"-c", "a", "--config", "b"}, 2},
                      ExitCase{"LogLevelTwice", {"-l", "info", "-l", "error"}, 2},
                      ExitCase{"UnknownOption", {"--port", "1"}, 2},
                      ExitCase{"MissingValue", {"--config"}, 2}, ExitCase{"Positional", {"extra"}, 2}),
    [](const auto& info) { return info.param.name; });

TEST(ArgsParse, VersionText) {
  auto args = parse({"-V"});
  ASSERT_FALSE(args.has_value());
  // The version text is the program name and version followed by a line feed.
  EXPECT_EQ(args.error().out, "lorvanta 0.1.0\n");
}

TEST(ArgsParse, HelpShowsDescriptionOptionsAndDefault) {
  auto args = parse({"--help"});
  ASSERT_FALSE(args.has_value());
  const std::string& help = args.error().out;
  // Each fragment is searched for on its own, so the help's layout and order can change without
  // breaking this.
  for (const char* part : {kDescription, "lorvanta [OPTIONS]", "-c,--config CONFIG",
                           "-l,--log-level LOG_LEVEL", "Configuration file path", "[default: lorvanta.yaml]",
                           "Log level (trace, debug, info, warn, error)", "-V,--version"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part << "\n" << help;
  }
}

}  // namespace
}  // namespace lorvanta::startup
