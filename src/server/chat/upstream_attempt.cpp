/*
 * Builds and sends the single HTTP call a chat road makes. remote_attempt and local_attempt fill
 * an UpstreamAttempt. open or fetch then send it through the shared client and turn a client error
 * into a SendFailure stamped with the seconds since start.
 */
#include "server/chat/upstream_attempt.hpp"

#include <utility>

namespace lorvanta::server::chat {

boost::asio::awaitable<std::expected<client::Answer, SendFailure>> UpstreamAttempt::open(
    client::HttpClient& http) {
  // The request is moved out, so an attempt is meant to be sent once.
  auto answer = co_await http.open(std::move(request));
  if (!answer) co_return std::unexpected(SendFailure{std::move(answer.error()), seconds_since(start)});
  co_return std::move(*answer);
}

boost::asio::awaitable<std::expected<client::FetchedAnswer, SendFailure>> UpstreamAttempt::fetch(
    client::HttpClient& http) {
  auto fetched = co_await http.fetch(std::move(request));
  if (!fetched) co_return std::unexpected(SendFailure{std::move(fetched.error()), seconds_since(start)});
  co_return std::move(*fetched);
}

UpstreamAttempt remote_attempt(config::UpstreamTarget target, const model::ChatCompletionRequest& request,
                               const std::optional<std::string>& client_auth, Clock::time_point start) {
  // The headers and url are taken from target before target is moved into upstream below.
  UpstreamHeaders headers = upstream_headers(target, client_auth);
  UpstreamAttempt attempt;
  attempt.request.url = upstream_address(target.url);
  attempt.request.headers = std::move(headers.headers);
  attempt.request.body = request.to_json();
  attempt.auth_source = headers.auth_source;
  attempt.upstream = std::move(target);
  attempt.start = start;
  // The estimate comes from the messages, not from the serialized body.
  attempt.body_bytes = body_bytes(request.messages);
  return attempt;
}

UpstreamAttempt local_attempt(std::string_view endpoint, const model::ChatCompletionRequest& request,
                              Clock::time_point start) {
  UpstreamAttempt attempt;
  attempt.request.url = std::string(endpoint);
  attempt.request.headers.add("content-type", "application/json");
  attempt.request.body = request.to_json();
  attempt.start = start;
  attempt.body_bytes = body_bytes(request.messages);
  return attempt;
}

}  // namespace lorvanta::server::chat
