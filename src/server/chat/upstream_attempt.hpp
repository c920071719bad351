#pragma once
// One call of a chat road to a remote upstream or to the local LLM: where it
// goes, what it sends, where its authorization came from, when it started and
// the body-size estimate of its failure lines; and its sending, which gives the
// answer or a send failure with the fields of the road's failure line.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "client/http_client.hpp"
#include "config/config.hpp"
#include "model/chat_request.hpp"
#include "server/chat/elapsed.hpp"
#include "server/chat/outgoing_request.hpp"

namespace lorvanta::server::chat {

// A send that got no answer: the client's error (its text fills the road's
// error, its flags and causes the failure line) and the seconds it took.
struct SendFailure {
  client::ClientError error;
  float elapsed = 0;  // since the attempt's start, printed with one decimal

  // The client's own text of the failure, without its causes.
  const std::string& message() const noexcept { return error.message; }
};

struct UpstreamAttempt {
  std::optional<config::UpstreamTarget> upstream;  // none for the local LLM
  client::OutgoingRequest request;                 // moved out when sent
  AuthSource auth_source = AuthSource::None;
  Clock::time_point start;  // the elapsed values of the road's lines count from it
  std::uint64_t body_bytes = 0;

  // Sends the request; the answer head, its body left to pull.
  boost::asio::awaitable<std::expected<client::Answer, SendFailure>> open(client::HttpClient& http);
  // Sends the request and reads the answer whole.
  boost::asio::awaitable<std::expected<client::FetchedAnswer, SendFailure>> fetch(client::HttpClient& http);
};

// To the target's "{url}/chat/completions" by the upstream header rule.
UpstreamAttempt remote_attempt(config::UpstreamTarget target, const model::ChatCompletionRequest& request,
                               const std::optional<std::string>& client_auth,
                               Clock::time_point start = Clock::now());

// To the local LLM's endpoint as configured, without credentials.
UpstreamAttempt local_attempt(std::string_view endpoint, const model::ChatCompletionRequest& request,
                              Clock::time_point start = Clock::now());

}  // namespace lorvanta::server::chat
