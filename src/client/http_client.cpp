/*
 * Reads an answer whole on top of the streaming open(). fetch opens the request, drains its body
 * through read_all, then releases the body and moves the status and headers into a FetchedAnswer.
 * read_all pulls steps until the end or an error and fails once the total would pass the limit.
 */
#include "client/http_client.hpp"

#include <algorithm>

#include "client/client_error_of.hpp"

namespace lorvanta::client {

boost::asio::awaitable<std::expected<FetchedAnswer, ClientError>> HttpClient::fetch(OutgoingRequest request) {
  // Copied before the request is moved into open(), because read_all names the URL in its error.
  const std::string url = request.url;
  auto answer = co_await open(std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // Awaited on its own: GCC 12 destroys temporaries twice around a co_await inside braces.
  auto body = co_await read_all(*answer->body, url);
  // The body is released before returning, and a body error travels inside fetched.body; fetch
  // itself fails only when open() does.
  answer->body.reset();
  FetchedAnswer fetched;
  fetched.status = answer->status;
  fetched.headers = std::move(answer->headers);
  fetched.body = std::move(body);
  co_return fetched;
}

boost::asio::awaitable<std::expected<std::string, ClientError>> read_all(ResponseBody& body,
                                                                         std::string_view url,
                                                                         std::size_t limit) {
  std::string bytes;
  for (;;) {
    BodyStep step = co_await body.next();
    if (auto* chunk = std::get_if<net::BodyChunk>(&step)) {
      const std::size_t needed = bytes.size() + chunk->bytes.size();
      // Checked before appending, so no chunk goes past the limit. For example, 60 MiB already
      // read plus a 5 MiB chunk needs 65 MiB, which exceeds the 64 MiB limit and fails.
      if (needed > limit) co_return std::unexpected(answer_body_too_large(url, limit));
      // Grown by doubling, but never past the limit.
      if (needed > bytes.capacity()) bytes.reserve(std::min(limit, std::max(needed, 2 * bytes.capacity())));
      bytes += chunk->bytes;
    } else if (auto* error = std::get_if<ClientError>(&step)) {
      co_return std::unexpected(std::move(*error));
    } else {
      co_return bytes;
    }
  }
}

}  // namespace lorvanta::client
