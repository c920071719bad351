/*
 * Builds the whole-body fetch on top of open: open supplies the head, then read_all pulls chunks
 * until the end or an error.
 */
#include "server/client/http_client.hpp"

namespace lorvanta::client {

boost::asio::awaitable<std::expected<FetchedAnswer, ClientError>> HttpClient::fetch(OutgoingRequest request) {
  auto answer = co_await open(std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // Awaited on its own: GCC 12 destroys temporaries twice around a co_await inside braces.
  auto body = co_await read_all(*answer->body);
  FetchedAnswer fetched;
  fetched.status = answer->status;
  fetched.headers = std::move(answer->headers);
  fetched.body = std::move(body);
  co_return fetched;
}

// Appends chunks in order. An error discards the bytes gathered so far and returns only the error,
// while the end returns them all, possibly empty.
boost::asio::awaitable<std::expected<std::string, ClientError>> read_all(ResponseBody& body) {
  std::string bytes;
  for (;;) {
    BodyStep step = co_await body.next();
    if (auto* chunk = std::get_if<http::BodyChunk>(&step)) {
      bytes += chunk->bytes;
    } else if (auto* error = std::get_if<ClientError>(&step)) {
      co_return std::unexpected(std::move(*error));
    } else {
      co_return bytes;
    }
  }
}

}  // namespace lorvanta::client
