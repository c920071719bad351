#pragma once
// The real lorvanta binary as a child process: run in a directory of its own,
// standard output and error captured in files, killed when the test ends.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "integration/watched_file.hpp"
#include "support/temp_folder.hpp"

namespace lorvanta::integration {

using testing::read_file;
using testing::TempFolder;

// A loopback port that was free a moment ago: bound to port 0, read, closed.
unsigned short free_port();

struct Exit {
  int status = -1;  // exit status, or -1 when ended by a signal
  std::string out;
  std::string err;
};

class ServiceProcess {
 public:
  // Starts the binary with `args` in `dir`; `env` adds to (or, with nullopt,
  // removes from) the inherited environment.
  ServiceProcess(const std::filesystem::path& dir, std::vector<std::string> args,
                 std::map<std::string, std::optional<std::string>> env = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Waits for the process to end by itself.
  Exit wait();
  // Standard output, for marks and reads from them: take a mark before acting,
  // then wait for what the act makes the service write.
  const WatchedFile& output() const noexcept { return out_; }
  // Waits until standard output after `since` holds `text` in complete lines,
  // or the process has ended without writing it.
  bool wait_for_output(OutputMark since, std::string_view text);
  // Waits until the process accepts connections on the port, or has ended.
  bool wait_until_listening(unsigned short port);
  // Whether the process holds the socket listening on 127.0.0.1:`port`.
  bool holds_listener(unsigned short port) const;

  // Everything written so far, for what a test checks of the whole run.
  std::string out() const { return read_file(out_.path()); }
  std::string err() const { return read_file(err_file_); }
  bool running();
  int pid() const noexcept { return pid_; }

 private:
  int pid_ = -1;
  std::optional<int> status_;
  WatchedFile out_;
  std::filesystem::path err_file_;
};

// The binary under test and the source tree, from the environment CTest sets.
std::filesystem::path binary_path();
std::filesystem::path source_dir();

}  // namespace lorvanta::integration
