#pragma once
// A lorvanta process serving on a free loopback port with a configuration of
// the test's own, in a temporary working directory.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "integration/service_process.hpp"

namespace lorvanta::integration {

struct RunningService {
  using PortSource = std::function<unsigned short()>;
  using Environment = std::map<std::string, std::optional<std::string>>;

  // A port probed free may be taken before the child binds it; the child then
  // ends on "address in use" and is started again, on a fresh port, this many
  // times in all at most.
  static constexpr int kStarts = 5;

  TempFolder dir;
  unsigned short port = 0;
  std::unique_ptr<ServiceProcess> process;

  // `extra_yaml` follows the server section (other sections of the file).
  explicit RunningService(std::string extra_yaml = "", Environment env = {{"NO_COLOR", "1"}},
                          PortSource ports = free_port)
      : extra_yaml_(std::move(extra_yaml)), env_(std::move(env)), ports_(std::move(ports)) {
    start();
  }

  // Waits until the service accepts connections on `port`; `port` and `process`
  // may have changed on the way.
  bool ready() {
    for (;;) {
      if (process->wait_until_listening(port) && process->running()) return true;
      if (starts_ == kStarts || !lost_its_port()) return false;
      start();
    }
  }

  int starts() const noexcept { return starts_; }

 private:
  void start() {
    ++starts_;
    process.reset();
    dir.clear();
    port = ports_();
    dir.write("service.yaml", "server:\n  bind: \"127.0.0.1:" + std::to_string(port) + "\"\n" + extra_yaml_);
    process = std::make_unique<ServiceProcess>(dir.path(),
                                               std::vector<std::string>{"--config", "service.yaml"}, env_);
  }

  // How the service reports a listener it could not bind: status 1 and the OS error.
  bool lost_its_port() {
    if (process->running()) return false;
    const Exit exit = process->wait();
    return exit.status == 1 && exit.err.find("kind: AddrInUse") != std::string::npos;
  }

  std::string extra_yaml_;
  Environment env_;
  PortSource ports_;
  int starts_ = 0;
};

}  // namespace lorvanta::integration
