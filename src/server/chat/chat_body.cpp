/*
 * Reads a chat request body in three steps, each of which can stop with a refusal: the content
 * type, then the bytes as they arrive under the collector's limit, then the JSON reader.
 */
#include "server/chat/chat_body.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "server/core/json_answer.hpp"

namespace lorvanta::server::chat {

boost::asio::awaitable<std::expected<model::ChatCompletionRequest, model::Refusal>> read_chat_body(
    const net::HeaderList& headers, net::BodySource& body) {
  std::optional<std::string_view> content_type;
  // A missing header passes none, and check_content_type decides whether that is refused.
  if (const std::string* value = headers.find("content-type")) content_type = *value;
  if (auto refusal = model::check_content_type(content_type)) co_return std::unexpected(std::move(*refusal));

  model::BodyCollector collector;
  // Pieces come one at a time. Bytes the collector rejects (over its limit) stop reading at once
  // with a too-large refusal, and a transport error becomes a receive refusal carrying its
  // message.
  for (;;) {
    net::BodyPiece piece = co_await body.next();
    if (auto* chunk = std::get_if<net::BodyChunk>(&piece)) {
      if (!collector.append(chunk->bytes)) co_return std::unexpected(model::body_too_large());
    } else if (auto* failure = std::get_if<net::BodyError>(&piece)) {
      co_return std::unexpected(model::body_receive_failed(failure->message));
    } else {
      break;
    }
  }

  const std::string bytes = std::move(collector).take();
  auto request = model::ChatCompletionRequest::from_json(bytes);
  // JSON errors are mapped to refusals by refusal_for.
  if (!request) co_return std::unexpected(model::refusal_for(request.error()));
  co_return std::move(*request);
}

// A refusal is answered as plain text with its own status.
http::Response refusal_answer(model::Refusal refusal) {
  return core::plain_text_answer(refusal.status, std::move(refusal.body));
}

}  // namespace lorvanta::server::chat
