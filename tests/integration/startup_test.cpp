// Start-up of the real binary: command line, exit statuses and "Error: " lines,
// the log line layout, colours, the filter and the daily log file.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <regex>
#include <sstream>

#include "integration/running_service.hpp"
#include "support/row_printer.hpp"

namespace lorvanta::integration {
namespace {

// The prefix of the line the server logs once it is listening, followed by its address; tests wait
// for it as the sign that start-up got past the bind.
const std::string kAnnounce = "Starting LORVANTA proxy server on ";

// Keeps the configuration search away from the user's own files.
std::map<std::string, std::optional<std::string>> isolated_env(const TempFolder& dir) {
  // HOME and XDG_CONFIG_HOME point at folders inside the temporary folder that these tests never
  // create, so a search for per-user files finds nothing; NO_COLOR keeps escape sequences out of
  // compared output.
  return {{"NO_COLOR", "1"},
          {"HOME", (dir.path() / "home").string()},
          {"XDG_CONFIG_HOME", (dir.path() / "xdg").string()}};
}

// For runs expected to end by themselves: `wait` blocks without a bound, so a service that starts
// serving here would hang the test.
Exit run_to_end(const TempFolder& dir, std::vector<std::string> args,
                std::map<std::string, std::optional<std::string>> env) {
  ServiceProcess process(dir.path(), std::move(args), std::move(env));
  return process.wait();
}

// Splits on '\n' and drops the separators; a final newline adds no empty entry, so "a\nb\n" gives
// two lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The UTC date as YYYY-MM-DD, the suffix these tests expect on the daily log file's name.
std::string utc_date_now() {
  const std::time_t now = std::time(nullptr);
  std::tm fields{};
  gmtime_r(&now, &fields);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &fields);
  return text;
}

// Both runs use an isolated environment and a folder without any configuration file, and must
// still end with status 0.
TEST(CommandLine, HelpAndVersionEndWithZeroBeforeAnyConfigurationIsRead) {
  TempFolder dir;
  const Exit version = run_to_end(dir, {"--version"}, isolated_env(dir));
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "lorvanta 0.1.0\n");
  const Exit help = run_to_end(dir, {"-h"}, isolated_env(dir));
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find(
                "Local LLM preprocessor - guards the boundary between workspace and remote inference APIs"),
            std::string::npos);
  EXPECT_NE(help.out.find("[default: lorvanta.yaml]"), std::string::npos);
}

struct UsageCase {
  std::string name;
  std::vector<std::string> args;
};
void PrintTo(const UsageCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

// Each row's `name` becomes the test's name through the lambda given to INSTANTIATE_TEST_SUITE_P.
class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

// Every malformed command line must end with status 2, write nothing to standard output and point
// at --help on standard error.
TEST_P(UsageErrors, EndWithStatusTwoAndAHint) {
  TempFolder dir;
  const Exit exit = run_to_end(dir, GetParam().args, isolated_env(dir));
  EXPECT_EQ(exit.status, 2);
  EXPECT_EQ(exit.out, "");
  EXPECT_NE(exit.err.find("--help"), std::string::npos) << exit.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, UsageErrors,
                         ::testing::Values(UsageCase{"ConfigTwice", {"-c", "a.yaml", "--config=b.yaml"}},
                                           UsageCase{"UnknownOption", {"--bind", "127.0.0.1:1"}},
                                           UsageCase{"MissingValue", {"--log-level"}},
                                           UsageCase{"Positional", {"serve"}}),
                         [](const auto& info) { return info.param.name; });

// Nothing reaches standard output, so the error comes before any log line is written.
TEST(StartupFailure, MissingConfigurationWritesOnlyTheErrorLine) {
  TempFolder dir;
  const Exit exit = run_to_end(dir, {"--config", "absent.yaml"}, isolated_env(dir));
  EXPECT_EQ(exit.status, 1);
  EXPECT_EQ(exit.out, "");
  EXPECT_TRUE(exit.err.starts_with("Error: NotFound(")) << exit.err;
  EXPECT_TRUE(exit.err.ends_with(")\n")) << exit.err;
}

// "localhost:8080" is rejected because the bind must be a literal socket address; the two log
// lines before the error show that logging starts before validation.
TEST(StartupFailure, BadBindAddressAfterBothStartupLines) {
  TempFolder dir;
  dir.write("c.yaml", "server:\n  bind: \"localhost:8080\"\n");
  const Exit exit = run_to_end(dir, {"-c", "c.yaml"}, isolated_env(dir));
  EXPECT_EQ(exit.status, 1);
  EXPECT_EQ(exit.err, "Error: Config(Validation(\"Invalid bind address: invalid socket address syntax\"))\n");
  const auto lines = lines_of(exit.out);
  ASSERT_EQ(lines.size(), 2u) << exit.out;
  EXPECT_TRUE(lines[0].ends_with(" lorvanta: Starting LORVANTA v0.1.0"));
  EXPECT_TRUE(lines[1].ends_with(" lorvanta: Configuration loaded from: \"c.yaml\""));
}

// The file asks for "trace", so empty output means the command-line level wins; the second pass
// gives an empty -l value and expects the same silence.
TEST(StartupFailure, LogLevelErrorHidesTheStartupLines) {
  TempFolder dir;
  dir.write("c.yaml", "server:\n  bind: \"nowhere\"\nlogging:\n  level: \"trace\"\n");
  for (const char* level : {"error", ""}) {
    const Exit exit = run_to_end(dir, {"-c", "c.yaml", "-l", level}, isolated_env(dir));
    EXPECT_EQ(exit.status, 1) << level;
    EXPECT_EQ(exit.out, "") << level;
  }
}

// A loopback port bound by the test: a service's bind of it fails. Unless it is
// listened on, nothing answers a connection to it; listened on, it never accepts,
// but its queue is long enough that connecting to it does not block.
class BoundPort {
 public:
  // The kernel picks the port; `port_` stays 0 when any step fails, and every test asserts a
  // non-zero port before using it.
  explicit BoundPort(bool listening = false) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        (!listening || ::listen(fd_, SOMAXCONN) == 0))
      port_ = ntohs(address.sin_port);
  }
  ~BoundPort() { ::close(fd_); }
  BoundPort(const BoundPort&) = delete;
  BoundPort& operator=(const BoundPort&) = delete;

  unsigned short port() const noexcept { return port_; }

 private:
  int fd_;
  unsigned short port_ = 0;
};

// The first port handed out is held by the test, so the first start ends on AddrInUse; the second
// gets a free port, giving 2 starts and a different port in the announcement.
TEST(StartupRace, AServiceThatLostItsPortStartsAgainOnAFreshOne) {
  const BoundPort taken;
  ASSERT_NE(taken.port(), 0);
  int asked = 0;
  // `asked` counts calls of the port source: only call 1 returns the taken port.
  RunningService service("", {{"NO_COLOR", "1"}}, [&] { return ++asked == 1 ? taken.port() : free_port(); });
  ASSERT_TRUE(service.ready()) << service.process->err();
  EXPECT_EQ(service.starts(), 2);
  EXPECT_NE(service.port, taken.port());
  EXPECT_NE(service.process->out().find(kAnnounce + "127.0.0.1:" + std::to_string(service.port)),
            std::string::npos)
      << service.process->out();
}

// Another program listening on the port is not taken for the service.
TEST(StartupRace, AServiceWhosePortAnotherProgramListensOnStartsAgainOnAFreshOne) {
  // Here a connect succeeds, but the listening socket sits in this process, not the child, so
  // `wait_until_listening` keeps polling until the child ends on AddrInUse and is started again.
  const BoundPort taken(true);
  ASSERT_NE(taken.port(), 0);
  int asked = 0;
  RunningService service("", {{"NO_COLOR", "1"}}, [&] { return ++asked == 1 ? taken.port() : free_port(); });
  ASSERT_TRUE(service.ready()) << service.process->err();
  EXPECT_EQ(service.starts(), 2);
  EXPECT_NE(service.port, taken.port());
}

TEST(StartupRace, StartsABoundedNumberOfTimes) {
  const BoundPort taken;
  ASSERT_NE(taken.port(), 0);
  // Every start gets the taken port, so each ends on AddrInUse and `ready` gives up after
  // `kStarts` starts.
  RunningService service("", {{"NO_COLOR", "1"}}, [&] { return taken.port(); });
  EXPECT_FALSE(service.ready());
  EXPECT_EQ(service.starts(), RunningService::kStarts);
}

TEST(StartupRace, AServiceThatEndsForAnotherReasonIsNotStartedAgain) {
  // "llm: [" leaves a YAML flow sequence unclosed, so the service ends on a configuration error
  // instead of AddrInUse, and `ready` stops after one start.
  RunningService service("llm: [\n");
  EXPECT_FALSE(service.ready());
  EXPECT_EQ(service.starts(), 1);
  EXPECT_NE(service.process->wait().status, 0);
}

// The port is held and listened on before the service starts, so its bind fails after the
// announcement has been logged: three lines on standard output, the announcement last.
TEST(StartupFailure, AddressInUseAfterTheAnnouncement) {
  TempFolder dir;
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string bind = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  dir.write("c.yaml", "server:\n  bind: \"" + bind + "\"\n");

  // `holder` is closed only after the child has ended, so the port stays taken for the whole run.
  const Exit exit = run_to_end(dir, {"-c", "c.yaml"}, isolated_env(dir));
  ::close(holder);
  EXPECT_EQ(exit.status, 1);
  EXPECT_EQ(exit.err, "Error: Io(Os { code: 98, kind: AddrInUse, message: \"Address already in use\" })\n")
      << exit.err;
  const auto lines = lines_of(exit.out);
  ASSERT_EQ(lines.size(), 3u) << exit.out;
  EXPECT_TRUE(lines[2].ends_with(" lorvanta::server: " + kAnnounce + bind)) << lines[2];
}

// "plain" is a file, so the folder "plain/sub" cannot be created; the test expects status 101, an
// appender message on standard error and nothing on standard output.
TEST(StartupFailure, LogFileThatCannotBeCreatedIsFatal) {
  TempFolder dir;
  dir.write("plain", "a file where a folder should be");
  dir.write("c.yaml", "server:\n  bind: \"127.0.0.1:1\"\nlogging:\n  file: \"plain/sub/lorvanta.log\"\n");
  const Exit exit = run_to_end(dir, {"-c", "c.yaml"}, isolated_env(dir));
  EXPECT_EQ(exit.status, 101);
  EXPECT_TRUE(exit.err.starts_with("initializing rolling file appender failed")) << exit.err;
  EXPECT_EQ(exit.out, "");
}

TEST(StartupLines, LayoutOfTheConsoleLines) {
  RunningService service;
  const WatchedFile& output = service.process->output();
  ASSERT_TRUE(service.process->wait_for_output(output.beginning(), kAnnounce)) << service.process->err();
  // Waiting for `kAnnounce` first means all three start-up lines are already written when they are
  // read.
  const auto lines = lines_of(output.read(output.beginning()).lines);
  ASSERT_EQ(lines.size(), 3u);
  // A UTC timestamp with six fractional digits and a trailing Z; two spaces then separate it from
  // INFO.
  const std::string stamp = R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z)";
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(stamp + "  INFO ThreadId\\(01\\) lorvanta: Starting LORVANTA v0\\.1\\.0")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(
      lines[1],
      std::regex(stamp + "  INFO ThreadId\\(01\\) lorvanta: Configuration loaded from: \"service\\.yaml\"")))
      << lines[1];
  EXPECT_TRUE(
      std::regex_match(lines[2], std::regex(stamp + "  INFO ThreadId\\(01\\) lorvanta::server: " + kAnnounce +
                                            "127\\.0\\.0\\.1:" + std::to_string(service.port))))
      << lines[2];
}

// The line shows the command-line value, quotes escaped, even when the file read is the fallback:
// the first case names a file that does not exist, the second shows the default "lorvanta.yaml".
TEST(StartupLines, ConfigurationLineNamesTheCommandLineValue) {
  // The search falls back to config/default.yaml in the working directory.
  TempFolder dir;
  // Both runs bind this one port in turn; each iteration's process is killed and reaped by its
  // destructor before the next starts.
  const unsigned short port = free_port();
  dir.write("config/default.yaml", "server:\n  bind: \"127.0.0.1:" + std::to_string(port) + "\"\n");
  for (const auto& [args, shown] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--config", "missing dir/x\"y.yaml"}, R"("missing dir/x\"y.yaml")"},
           {{}, R"("lorvanta.yaml")"}}) {
    ServiceProcess process(dir.path(), args, isolated_env(dir));
    ASSERT_TRUE(process.wait_for_output(process.output().beginning(), kAnnounce)) << process.err();
    EXPECT_NE(process.out().find("Configuration loaded from: " + shown + "\n"), std::string::npos)
        << process.out();
  }
}

// A target name given as the level keeps only lines from lorvanta::server, so the announcement is
// the single line.
TEST(StartupLines, TargetDirectiveShowsOnlyThatTarget) {
  TempFolder dir;
  const unsigned short port = free_port();
  dir.write("c.yaml", "server:\n  bind: \"127.0.0.1:" + std::to_string(port) + "\"\n");
  ServiceProcess process(dir.path(), {"-c", "c.yaml", "-l", "lorvanta::server"}, isolated_env(dir));
  const WatchedFile& output = process.output();
  ASSERT_TRUE(process.wait_for_output(output.beginning(), kAnnounce)) << process.err();
  const auto lines = lines_of(output.read(output.beginning()).lines);
  ASSERT_EQ(lines.size(), 1u) << process.out();
  EXPECT_NE(lines[0].find(" lorvanta::server: " + kAnnounce), std::string::npos);
}

// nullopt in `no_color` erases NO_COLOR from the inherited environment; an empty string sets it
// empty.
struct ColourCase {
  std::string name;
  std::optional<std::string> no_color;
  bool colours;
};
void PrintTo(const ColourCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class Colours : public ::testing::TestWithParam<ColourCase> {};

TEST_P(Colours, FollowNoColor) {
  TempFolder dir;
  dir.write("c.yaml", "server:\n  bind: \"bad\"\nlogging:\n  file: \"lorvanta.log\"\n");
  // Only NO_COLOR is changed, so HOME and the rest are inherited; the configuration comes from -c,
  // so no search happens.
  const Exit exit = run_to_end(dir, {"-c", "c.yaml"}, {{"NO_COLOR", GetParam().no_color}});
  ASSERT_EQ(exit.status, 1);
  // The bind "bad" fails after the two start-up lines, which also reach the daily file named with
  // today's UTC date.
  const std::string file = read_file(dir.path() / ("lorvanta.log." + utc_date_now()));
  ASSERT_FALSE(exit.out.empty());
  ASSERT_FALSE(file.empty());
  // "\x1b[" begins an escape sequence; the console and the file must both carry one exactly when
  // colours are expected.
  EXPECT_EQ(exit.out.find("\x1b[") != std::string::npos, GetParam().colours) << exit.out;
  EXPECT_EQ(file.find("\x1b[") != std::string::npos, GetParam().colours) << file;
  if (GetParam().colours) {
    EXPECT_NE(exit.out.find("\x1b[32m INFO\x1b[0m"), std::string::npos);
  }
}

// An unset or empty NO_COLOR keeps colours; only a non-empty value turns them off.
INSTANTIATE_TEST_SUITE_P(Cases, Colours,
                         ::testing::Values(ColourCase{"Unset", std::nullopt, true},
                                           ColourCase{"Empty", "", true}, ColourCase{"Set", "1", false}),
                         [](const auto& info) { return info.param.name; });

// The service itself creates the missing folders "logs/deep" for the configured file.
TEST(DailyFile, CreatedAtStartWithFoldersAndFedEveryLine) {
  RunningService service("logging:\n  file: \"logs/deep/lorvanta.log\"\n");
  ASSERT_TRUE(service.ready()) << service.process->err();
  const std::filesystem::path file =
      service.dir.path() / "logs" / "deep" / ("lorvanta.log." + utc_date_now());
  ASSERT_TRUE(std::filesystem::exists(file));
  // The writer thread gets there on its own time; lines reach the file unbuffered.
  const WatchedFile log_file(file);
  // The `running` check ends the wait early if the service dies before writing the line.
  EXPECT_TRUE(log_file.wait_for(log_file.beginning(), kAnnounce, [&] { return service.process->running(); }));
  const std::string text = log_file.read(log_file.beginning()).lines;
  const auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 3u) << text;
  const std::string stamp = R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z)";
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(stamp + "  INFO lorvanta: Starting LORVANTA v0\\.1\\.0")))
      << lines[0];
  // Lines in the file carry no thread id, unlike the console's.
  EXPECT_TRUE(lines[2].find("ThreadId") == std::string::npos);
  EXPECT_TRUE(
      lines[2].ends_with(" lorvanta::server: " + kAnnounce + "127.0.0.1:" + std::to_string(service.port)));
}

// The service ends with an error right after loading its configuration; both lines must still be
// in the file once it has exited, so the writer's queued lines are written before the process
// ends.
TEST(DailyFile, QueuedLinesAreWrittenWhenTheProgramEnds) {
  TempFolder dir;
  dir.write("c.yaml", "server:\n  bind: \"bad\"\nlogging:\n  file: \"out/lorvanta.log\"\n");
  const Exit exit = run_to_end(dir, {"-c", "c.yaml"}, isolated_env(dir));
  ASSERT_EQ(exit.status, 1);
  const auto lines = lines_of(read_file(dir.path() / "out" / ("lorvanta.log." + utc_date_now())));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with(" INFO lorvanta: Configuration loaded from: \"c.yaml\""));
}

}  // namespace
}  // namespace lorvanta::integration
