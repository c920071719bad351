#pragma once
// A state whose outgoing client is scripted, the statistics it ends with, and
// the log lines the roads write, for the tests of the chat roads.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "server/proxy_server.hpp"
#include "support/header_pairs.hpp"
#include "support/log_capture.hpp"
#include "support/request_runner.hpp"
#include "support/scripted_client.hpp"
#include "support/test_runtime.hpp"

namespace lorvanta::testing {

// The counters a chat road can change, with the entry of one model.
struct Counts {
  std::uint64_t remote_requests = 0, remote_input = 0, remote_output = 0;
  std::uint64_t remote_stream_requests = 0, remote_stream_input = 0, remote_stream_output = 0;
  std::uint64_t bypass = 0, mid_errors = 0;
  std::uint64_t llm_requests = 0, llm_input = 0, llm_output = 0;
  std::uint64_t llm_stream_requests = 0, llm_stream_input = 0, llm_stream_output = 0;
  core::ModelStats model;

  friend bool operator==(const Counts&, const Counts&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Counts& c) {
    return out << "remote{" << c.remote_requests << "," << c.remote_input << "," << c.remote_output
               << "} stream{" << c.remote_stream_requests << "," << c.remote_stream_input << ","
               << c.remote_stream_output << "} bypass=" << c.bypass << " mid=" << c.mid_errors << " llm{"
               << c.llm_requests << "," << c.llm_input << "," << c.llm_output << "} llm_stream{"
               << c.llm_stream_requests << "," << c.llm_stream_input << "," << c.llm_stream_output
               << "} model{" << c.model.requests << "," << c.model.input_tokens << ","
               << c.model.output_tokens << "," << c.model.stream_requests << "}";
  }
};

// One request: counted by `request`, its tokens by `input` and `output`, and for its model.
inline Counts one_request(std::uint64_t Counts::*request, std::uint64_t Counts::*input,
                          std::uint64_t Counts::*output, core::ModelStats model) {
  Counts c;
  c.*request = 1;
  c.*input = model.input_tokens;
  c.*output = model.output_tokens;
  c.model = model;
  return c;
}

inline Counts counts_of(const core::ProxyStats& s, const std::string& model) {
  Counts c{s.remote_requests,         s.remote_input_tokens,        s.remote_output_tokens,
           s.remote_stream_requests,  s.remote_stream_input_tokens, s.remote_stream_output_tokens,
           s.remote_bypass_requests,  s.remote_stream_mid_errors,   s.llm_requests,
           s.llm_input_tokens,        s.llm_output_tokens,          s.llm_stream_requests,
           s.llm_stream_input_tokens, s.llm_stream_output_tokens,   {}};
  if (auto found = s.per_model.find(model); found != s.per_model.end()) c.model = found->second;
  return c;
}

inline client::ClientError client_error(std::string message, std::vector<std::string> causes, bool connect,
                                        bool timeout, bool body = false) {
  client::ClientError error;
  error.message = std::move(message);
  error.debug = "Error { kind: Test }";
  error.causes = std::move(causes);
  error.connect = connect;
  error.timeout = timeout;
  error.body = body;
  return error;
}

// What a streamed answer's body yields when pulled to its end.
struct Drained {
  std::vector<std::string> chunks;
  bool ended = false;  // BodyEnd
  std::string error;   // the BodyError's text, when it failed
};

inline boost::asio::awaitable<Drained> drain_source(net::BodySource& source) {
  Drained out;
  for (;;) {
    net::BodyPiece piece = co_await source.next();
    if (auto* chunk = std::get_if<net::BodyChunk>(&piece)) {
      out.chunks.push_back(std::move(chunk->bytes));
    } else if (auto* error = std::get_if<net::BodyError>(&piece)) {
      out.error = error->message;
      co_return out;
    } else {
      out.ended = true;
      co_return out;
    }
  }
}

inline Drained drain(http::Response& response) {
  auto& source = *std::get<std::unique_ptr<net::BodySource>>(response.body);
  return run_to_completion(drain_source(source));
}

class RoadFixture : public ::testing::Test {
 protected:
  RoadFixture() {
    config.llm.model = "local-model";
    config.llm.endpoint = "http://127.0.0.1:8081/v1/chat/completions";
    config.server.upstream_url = "http://127.0.0.1:9/v1";
  }

  // Builds the state from `config`, with the scripted client; clears the log.
  void start() {
    auto server = server::ProxyServer::create(config, shared_runtime());
    ASSERT_TRUE(server.has_value());
    state = std::make_shared<core::AppState>(std::move(server->state));
    state->http_client = client;
    LogCapture::get().take();
  }

  Counts counts(const std::string& model) const {
    return state->stats->read([&](const core::ProxyStats& s) { return counts_of(s, model); });
  }
  // The lines logged since the last take, with every measured "elapsed=" value
  // as "elapsed=*s": how long a road took depends on how busy the machine is.
  std::vector<std::string> log_lines() {
    static const std::regex measured(R"(elapsed=\d+\.\ds)");
    std::vector<std::string> lines = LogCapture::get().take();
    for (std::string& line : lines) line = std::regex_replace(line, measured, "elapsed=*s");
    return lines;
  }

  config::Config config;
  std::shared_ptr<ScriptedClient> client = std::make_shared<ScriptedClient>();
  std::shared_ptr<core::AppState> state;
};

}  // namespace lorvanta::testing
