#pragma once
// A stand-in for the outgoing HTTP client: records every request it is given and
// answers each from a script, in order, with no network.

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "client/http_client.hpp"
#include "support/scripted_body.hpp"

namespace lorvanta::testing {

// An answer body of scripted steps; it notes whether it was released.
using ScriptedResponseBody = ScriptedBody<client::ResponseBody, client::BodyStep>;

struct ScriptedAnswer {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::deque<client::BodyStep> body;  // the chunks, and perhaps an error; the end follows
};

// A chunk step, for building scripted bodies.
inline client::BodyStep chunk(std::string bytes) { return net::BodyChunk{std::move(bytes)}; }

class ScriptedClient final : public client::HttpClient {
 public:
  // One entry per expected request: a failed send, or an answer.
  using Reply = std::variant<client::ClientError, ScriptedAnswer>;

  void push(Reply reply) { replies_.push_back(std::move(reply)); }

  const std::vector<client::OutgoingRequest>& sent() const noexcept { return sent_; }
  // Whether the body of the n-th answer handed out has been released.
  bool released(std::size_t n) const { return *released_.at(n); }

  boost::asio::awaitable<std::expected<client::Answer, client::ClientError>> open(
      client::OutgoingRequest request) override {
    sent_.push_back(std::move(request));
    if (replies_.empty()) {
      client::ClientError none;
      none.message = "no scripted answer";
      co_return std::unexpected(std::move(none));
    }
    Reply reply = std::move(replies_.front());
    replies_.pop_front();
    if (auto* error = std::get_if<client::ClientError>(&reply)) co_return std::unexpected(std::move(*error));
    auto& scripted = std::get<ScriptedAnswer>(reply);
    client::Answer answer;
    answer.status = scripted.status;
    for (auto& [name, value] : scripted.headers) answer.headers.add(name, value);
    released_.push_back(std::make_shared<bool>(false));
    answer.body = std::make_unique<ScriptedResponseBody>(std::move(scripted.body), nullptr, released_.back());
    co_return answer;
  }

 private:
  std::deque<Reply> replies_;
  std::vector<client::OutgoingRequest> sent_;
  std::vector<std::shared_ptr<bool>> released_;
};

}  // namespace lorvanta::testing
