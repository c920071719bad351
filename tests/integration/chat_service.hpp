#pragma once
// A lorvanta process with a mock remote upstream and a mock local LLM on
// loopback, and what the chat tests read from it: its log lines since a mark
// and how its statistics changed.

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "integration/http_calls.hpp"
#include "integration/running_service.hpp"
#include "support/mock_upstream.hpp"

namespace lorvanta::integration {

// Models: "gpt-x" and any other name go to `remote` without a key; "keyed-model"
// to `remote` with the key "sk-test" and the agent "agent/1"; "gone-model" to
// 127.0.0.2 where nothing listens (its probe goes to 127.0.0.2:443);
// "local-model" is the local LLM's. Every exchange with an upstream is cut
// after `upstream_timeout_secs`: long, unless a test waits for that cut.
struct ChatService {
  testing::MockUpstream remote;
  testing::MockUpstream local;
  std::unique_ptr<RunningService> service;

  // The service's whole-exchange limit is `upstream_timeout_secs`.
  explicit ChatService(unsigned upstream_timeout_secs = 60) {
    const std::string yaml = "  upstream_url: \"" + remote.url("/v1") +
                             "\"\n"
                             "  upstream_timeout_secs: " +
                             std::to_string(upstream_timeout_secs) +
                             "\n"
                             "llm:\n"
                             "  model: \"local-model\"\n"
                             "  endpoint: \"" +
                             local.url() +
                             "\"\n"
                             "upstreams:\n"
                             "  - name: \"keyed\"\n"
                             "    url: \"" +
                             remote.url("/v1") +
                             "\"\n"
                             "    api_key: \"sk-test\"\n"
                             "    user_agent: \"agent/1\"\n"
                             "    models: [\"keyed-model\"]\n"
                             "  - name: \"gone\"\n"
                             "    url: \"http://127.0.0.2/v1\"\n"
                             "    models: [\"gone-model\"]\n";
    std::map<std::string, std::optional<std::string>> env{{"NO_COLOR", "1"}};
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                             "all_proxy", "NO_PROXY", "no_proxy", "REQUEST_METHOD"}) {
      env[name] = std::nullopt;
    }
    service = std::make_unique<RunningService>(yaml, env);
  }

  bool ready() { return service->ready(); }
  unsigned short port() const { return service->port; }

  // The log lines written since the last call (or since the service started),
  // each as "LEVEL target: message" (time stamp and thread left out), with
  // every "elapsed=" value as "elapsed=*s". A line still being written is left
  // for the next call.
  std::vector<std::string> take_log() {
    const WatchedFile& output = service->process->output();
    const WatchedFile::Read read = output.read(log_mark_.value_or(output.beginning()));
    log_mark_ = read.end;
    std::vector<std::string> out;
    std::istringstream in(read.lines);
    static const std::regex layout(R"(^\S+ +(ERROR|WARN|INFO|DEBUG|TRACE) ThreadId\(\d+\) (.*)$)");
    static const std::regex elapsed(R"(elapsed=\d+\.\ds)");
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      out.push_back(std::regex_match(line, m, layout)
                        ? m[1].str() + " " + std::regex_replace(m[2].str(), elapsed, "elapsed=*s")
                        : "unparsed: " + line);
    }
    return out;
  }

  // Waits until a log line written since the last take_log holds `text`: the
  // lines of what came before that take cannot satisfy it.
  bool wait_for_log(std::string_view text) {
    const WatchedFile& output = service->process->output();
    return service->process->wait_for_output(log_mark_.value_or(output.beginning()), text);
  }

  nlohmann::json stats() {
    const HttpAnswer answer = http_call(Protocol::http1, port(), {"GET", "/stats", {}, std::nullopt});
    return nlohmann::json::parse(answer.body);
  }

 private:
  // Where the last take_log stopped; none before the first, which reads from the start.
  std::optional<OutputMark> log_mark_;
};

// Every count of `after` (sums left out) that differs from `before`, by its path ("remote/requests",
// "per_model/gpt-x/stream_requests"), as the difference.
inline std::map<std::string, long long> stats_change(const nlohmann::json& before,
                                                     const nlohmann::json& after,
                                                     const std::string& path = "") {
  std::map<std::string, long long> out;
  if (after.is_object()) {
    for (const auto& [key, value] : after.items()) {
      if (key.starts_with("total")) continue;  // sums of the others
      const nlohmann::json empty = value.is_object() ? nlohmann::json::object() : nlohmann::json(0);
      const nlohmann::json& old = before.is_object() && before.contains(key) ? before[key] : empty;
      for (auto& [k, v] : stats_change(old, value, path.empty() ? key : path + "/" + key)) out[k] = v;
    }
  } else if (after.is_number_unsigned()) {
    const long long delta = static_cast<long long>(after.get<std::uint64_t>()) -
                            static_cast<long long>(before.is_number() ? before.get<std::uint64_t>() : 0);
    if (delta != 0) out[path] = delta;
  }
  return out;
}

}  // namespace lorvanta::integration
