/*
 * Starts the service binary as a forked child, with an edited copy of this process's environment
 * and its standard output and error sent to files, and follows its end through waitpid. `status_`
 * keeps the exit once the child is reaped, so `running`, `wait` and the destructor never reap
 * twice, and the destructor kills and reaps a child not yet seen ending. `wait_until_listening`
 * polls a loopback connect and accepts it only when `holds_listener` finds the listening socket's
 * inode among the child's `/proc` descriptor links. `free_port` and the path helpers serve the
 * test fixtures.
 */
#include "integration/service_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

// The inherited environment, read by the constructor as the base that `env` edits.
extern char** environ;

namespace lorvanta::integration {
namespace {

// Polling is bounded, generously for a busy machine: a service that never gets
// there fails the test instead of hanging it.
constexpr auto kPollInterval = std::chrono::milliseconds(20);
// Together with `kPollInterval`, this allows at most about 3000 connect attempts (60 s / 20 ms)
// per wait.
constexpr auto kPatience = std::chrono::seconds(60);

// An unset or empty variable falls back to the path built in.
std::filesystem::path env_path(const char* name, const char* built) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : built;
}

// The inodes of the sockets listening on 127.0.0.1:`port`, as "socket:[inode]";
// none when the table cannot be read.
std::optional<std::set<std::string>> loopback_listeners(unsigned short port) {
  std::ifstream table("/proc/net/tcp");
  if (!table) return std::nullopt;
  char wanted[16];
  // The local address column holds the port as four upper-case hex digits, so port 8080 is looked
  // for as "0100007F:1F90".
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  std::set<std::string> inodes;
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    // Fields are read by whitespace and the inode is the tenth; a short line leaves the later
    // strings empty, so it matches nothing.
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    // The "0A" state keeps only listening entries, so connections on the same port are not
    // counted; "socket:[inode]" is the text a socket descriptor's link shows under
    // `/proc/<pid>/fd`, which `holds_listener` compares against.
    if (local == wanted && state == "0A") inodes.insert("socket:[" + inode + "]");
  }
  return inodes;
}

}  // namespace

std::filesystem::path binary_path() { return env_path("LORVANTA_BINARY", LORVANTA_BINARY_BUILT); }
std::filesystem::path source_dir() { return env_path("LORVANTA_SOURCE_DIR", LORVANTA_SOURCE_DIR_BUILT); }

// Binding port 0 lets the kernel choose; closing frees the port again, so another program may take
// it before the service binds it.
unsigned short free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot find a free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

ServiceProcess::ServiceProcess(const std::filesystem::path& dir, std::vector<std::string> args,
                               std::map<std::string, std::optional<std::string>> env)
    : out_(dir / "stdout.txt"), err_file_(dir / "stderr.txt") {
  // A map, so a name given in `env` replaces the inherited value, and nullopt erases it.
  std::map<std::string, std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : env) {
    if (value) {
      environment[name] = *value;
    } else {
      environment.erase(name);
    }
  }
  std::vector<std::string> env_text;
  for (const auto& [name, value] : environment) env_text.push_back(name + "=" + value);

  const std::string binary = binary_path().string();
  // The binary becomes argv[0], ahead of the caller's arguments.
  args.insert(args.begin(), binary);
  std::vector<char*> argv;
  // argv and envp point into `args` and `env_text`, which stay alive until `execve` in the child.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Emptied here, before the child exists, so no earlier run's output is read as this one's.
  const int out = ::open(out_.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = ::open(err_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || err < 0) throw std::runtime_error("cannot create the output files");
  pid_ = ::fork();
  if (pid_ == 0) {
    // Relative paths such as the configuration file resolve in `dir`; a failed chdir or execve
    // ends the child with status 127, which `wait` then reports.
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  // Checked only after both files are closed in the parent.
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

ServiceProcess::~ServiceProcess() {
  // Only a child never reaped is killed, and it is reaped at once so it does not linger.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

bool ServiceProcess::running() {
  if (status_) return false;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs; once it returns the pid, the
  // status is kept and the pid is never waited on again.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }
  return true;
}

Exit ServiceProcess::wait() {
  if (!status_) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Read after the end, so both strings hold everything the child wrote.
  return Exit{*status_, out(), err()};
}

bool ServiceProcess::wait_for_output(OutputMark since, std::string_view text) {
  return out_.wait_for(since, text, [this] { return running(); });
}

bool ServiceProcess::wait_until_listening(unsigned short port) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // A child that exits, for example on "address in use", ends the loop at once with false.
  while (running() && std::chrono::steady_clock::now() < deadline) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // A new socket on each attempt.
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    // Another program may have taken the port before the child could bind it.
    if (connected && holds_listener(port)) return true;
    std::this_thread::sleep_for(kPollInterval);
  }
  return false;
}

bool ServiceProcess::holds_listener(unsigned short port) const {
  const auto listeners = loopback_listeners(port);
  // With the table unreadable, a successful connect alone is taken as the child's listener.
  if (!listeners) return true;  // nothing to tell them apart by
  auto holds = [&](const std::string& process) {
    std::error_code ec;
    // A directory that cannot be read, such as a process that has gone, counts as holding nothing.
    std::filesystem::directory_iterator entry("/proc/" + process + "/fd", ec);
    for (; !ec && entry != std::filesystem::directory_iterator(); entry.increment(ec)) {
      std::error_code link_ec;
      const auto target = std::filesystem::read_symlink(entry->path(), link_ec);
      if (!link_ec && listeners->contains(target.string())) return true;
    }
    return false;
  };
  // A listener the child inherited from this process is not its own.
  return holds(std::to_string(pid_)) && !holds("self");
}

}  // namespace lorvanta::integration
