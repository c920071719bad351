#pragma once
// A lorvanta process serving on a free loopback port with a configuration of
// the test's own, in a temporary working directory.

#include <memory>
#include <string>

#include "integration/service_process.hpp"

namespace lorvanta::integration {

struct RunningService {
  TempFolder dir;
  unsigned short port = free_port();
  std::unique_ptr<ServiceProcess> process;

  // `extra_yaml` follows the server section (other sections of the file).
  explicit RunningService(const std::string& extra_yaml = "",
                          std::map<std::string, std::optional<std::string>> env = {{"NO_COLOR", "1"}}) {
    dir.write("service.yaml", "server:\n  bind: \"127.0.0.1:" + std::to_string(port) + "\"\n" + extra_yaml);
    process = std::make_unique<ServiceProcess>(
        dir.path(), std::vector<std::string>{"--config", "service.yaml"}, std::move(env));
  }

  bool ready() { return process->wait_until_listening(port); }
};

}  // namespace lorvanta::integration
