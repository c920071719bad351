// The search order of Config::load, and the events it emits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "logging/log.hpp"
#include "support/log_capture.hpp"
#include "support/temp_folder.hpp"

namespace lorvanta::config {
namespace {

namespace fs = std::filesystem;

// The process has one sink; the first test that needs it installs it.
lorvanta::testing::LogCapture& capture() { return lorvanta::testing::LogCapture::get(); }

// Parent folders are created first, so nested candidates such as config/default.yaml can be
// written in one call. The temporary stream is flushed and closed at the end of the statement.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// For one scope, sets a variable, or removes it when the value is nullptr, and on destruction puts
// back the earlier value or its absence. The earlier value is copied because later setenv calls
// may change the memory getenv pointed to. Only the name pointer is kept, so the name must outlive
// the object; string literals do.
class EnvironmentVariable {
 public:
  EnvironmentVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvironmentVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A fresh working folder, plus a home folder and a per-user config folder.
class LoadTest : public ::testing::Test {
 protected:
  // Changing into a fresh work folder makes relative candidates like config/default.yaml resolve
  // inside it. take_lines drains events left over from earlier tests, so each test sees only its
  // own.
  void SetUp() override {
    fs::create_directories(work());
    previous_ = fs::current_path();
    fs::current_path(work());
    capture().take_lines();
  }
  // The working folder is restored here, before the fixture's members, including root_, are
  // destroyed.
  void TearDown() override { fs::current_path(previous_); }

  fs::path work() const { return root_.path() / "work"; }
  fs::path home() const { return root_.path() / "home"; }
  fs::path xdg() const { return root_.path() / "xdg"; }

  // home() and xdg() are only paths under this folder; each test creates the files it needs in
  // them.
  lorvanta::testing::TempFolder root_{"lorvanta-load"};
  fs::path previous_;
};

std::string with_model(const char* model) { return std::string("llm: {model: ") + model + "}\n"; }

// An existing given path beats both the local default and the user file, and choosing it logs no
// event.
TEST_F(LoadTest, GivenPathComesFirst) {
  write_file(work() / "mine.yaml", with_model("given"));
  write_file(work() / "config/default.yaml", with_model("local"));
  EnvironmentVariable x("XDG_CONFIG_HOME", xdg().c_str());
  write_file(xdg() / "lorvanta/config.yaml", with_model("user"));
  auto config = Config::load("mine.yaml");
  ASSERT_TRUE(config.has_value()) << config.error().debug_string();
  EXPECT_EQ(config->llm.model, "given");
  EXPECT_TRUE(capture().take_lines().empty());
}

// When the given path is missing, config/default.yaml, relative to the working folder, comes
// before the user file. Exactly one info event names it by that relative path.
TEST_F(LoadTest, LocalDefaultSecond) {
  write_file(work() / "config/default.yaml", with_model("local"));
  EnvironmentVariable x("XDG_CONFIG_HOME", xdg().c_str());
  write_file(xdg() / "lorvanta/config.yaml", with_model("user"));
  auto config = Config::load("lorvanta.yaml");
  ASSERT_TRUE(config.has_value()) << config.error().debug_string();
  EXPECT_EQ(config->llm.model, "local");
  const auto events = capture().take_lines();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::info);
  EXPECT_EQ(events[0].target, "lorvanta::config");
  EXPECT_EQ(events[0].message, "Using default configuration from: config/default.yaml");
}

// XDG_CONFIG_HOME/lorvanta/config.yaml is preferred over HOME/.config/lorvanta/config.yaml. The
// event names the full path that was used.
TEST_F(LoadTest, UserFileFromXdgConfigHome) {
  EnvironmentVariable x("XDG_CONFIG_HOME", xdg().c_str());
  EnvironmentVariable h("HOME", home().c_str());
  write_file(xdg() / "lorvanta/config.yaml", with_model("xdg"));
  write_file(home() / ".config/lorvanta/config.yaml", with_model("home"));
  auto config = Config::load("lorvanta.yaml");
  ASSERT_TRUE(config.has_value()) << config.error().debug_string();
  EXPECT_EQ(config->llm.model, "xdg");
  const auto events = capture().take_lines();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "Using user configuration from: " + (xdg() / "lorvanta/config.yaml").string());
}

// An empty XDG_CONFIG_HOME is treated like an unset one, and both fall back to HOME/.config. Each
// loop pass restores the variable when x goes out of scope.
TEST_F(LoadTest, UserFileFromHomeWhenXdgEmptyOrUnset) {
  write_file(home() / ".config/lorvanta/config.yaml", with_model("home"));
  EnvironmentVariable h("HOME", home().c_str());
  for (const char* xdg_value : {"", static_cast<const char*>(nullptr)}) {
    EnvironmentVariable x("XDG_CONFIG_HOME", xdg_value);
    auto config = Config::load("lorvanta.yaml");
    ASSERT_TRUE(config.has_value()) << config.error().debug_string();
    EXPECT_EQ(config->llm.model, "home");
  }
}

// When nothing is found, the error names only the given path, not the other candidates that were
// tried.
TEST_F(LoadTest, NothingFoundNamesOnlyTheGivenPath) {
  EnvironmentVariable x("XDG_CONFIG_HOME", xdg().c_str());
  auto config = Config::load("lorvanta.yaml");
  ASSERT_FALSE(config.has_value());
  EXPECT_TRUE(config.error().is_not_found());
  EXPECT_EQ(config.error().message(),
            "Configuration file not found: lorvanta.yaml. Create one from config/default.yaml");
  EXPECT_EQ(
      config.error().debug_string(),
      R"x(NotFound("Configuration file not found: lorvanta.yaml. Create one from config/default.yaml"))x");
}

// No such file exists, so this reaches the not-found message, which is built from a lossy UTF-8
// form of the path.
TEST_F(LoadTest, PathThatIsNotUtf8IsWrittenWithReplacements) {
  EnvironmentVariable x("XDG_CONFIG_HOME", xdg().c_str());
  // One replacement per ill-formed part: a stray byte, then a sequence cut short.
  auto config = Config::load(fs::path("a\xff\xe2\x82.yaml"));
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(
      config.error().message(),
      "Configuration file not found: a\xef\xbf\xbd\xef\xbf\xbd.yaml. Create one from config/default.yaml");
}

// With neither variable set there is no user candidate. That is not an error of its own: the
// result is the usual not-found message.
TEST_F(LoadTest, NoUserFolderKnown) {
  EnvironmentVariable x("XDG_CONFIG_HOME", nullptr);
  EnvironmentVariable h("HOME", nullptr);
  auto config = Config::load("x.yaml");
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().message(),
            "Configuration file not found: x.yaml. Create one from config/default.yaml");
}

// A folder at the given path counts as found, so the local default is never tried. Reading the
// folder fails with OS error 21, reported as FileRead.
TEST_F(LoadTest, FolderIsTakenAndFailsToRead) {
  fs::create_directories(work() / "folder.yaml");
  write_file(work() / "config/default.yaml", with_model("local"));
  auto config = Config::load("folder.yaml");
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().debug_string(),
            R"x(FileRead(Os { code: 21, kind: IsADirectory, message: "Is a directory" }))x");
  EXPECT_EQ(config.error().message(), "Failed to read configuration file: Is a directory (os error 21)");
}

// Once a candidate exists, its outcome is final. Here the local default fails validation, and the
// valid user file is not consulted.
TEST_F(LoadTest, FirstCandidateFoundIsFinal) {
  EnvironmentVariable x("XDG_CONFIG_HOME", xdg().c_str());
  write_file(work() / "config/default.yaml", "server: {bind: \"\"}\n");
  write_file(xdg() / "lorvanta/config.yaml", with_model("user"));
  auto config = Config::load("missing.yaml");
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().debug_string(), R"x(Validation("server.bind must not be empty"))x");
}

// Content that is not valid UTF-8 fails at reading, as InvalidData, before any parsing. A missing
// file gives OS error 2. A missing required field is a Parse error with no position.
TEST_F(LoadTest, ReadFailures) {
  write_file(work() / "latin1.yaml", "llm: {model: \"\xe9\"}\n");
  auto latin1 = Config::from_file("latin1.yaml");
  ASSERT_FALSE(latin1.has_value());
  EXPECT_EQ(latin1.error().debug_string(),
            R"x(FileRead(Custom { kind: InvalidData, error: "stream did not contain valid UTF-8" }))x");

  auto missing = Config::from_file("missing.yaml");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().debug_string(),
            R"x(FileRead(Os { code: 2, kind: NotFound, message: "No such file or directory" }))x");
  EXPECT_EQ(missing.error().source_message(), "No such file or directory (os error 2)");

  write_file(work() / "bad.yaml", "upstreams: [{name: a}]\n");
  auto parse = Config::from_file("bad.yaml");
  ASSERT_FALSE(parse.has_value());
  EXPECT_EQ(parse.error().debug_string(), R"x(Parse(Error("missing field `url`")))x");
  EXPECT_EQ(parse.error().message(), "Failed to parse configuration: missing field `url`");
  EXPECT_EQ(parse.error().source_message(), "missing field `url`");
}

}  // namespace
}  // namespace lorvanta::config
