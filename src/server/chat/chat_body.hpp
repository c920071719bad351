#pragma once
// Reading the body of a chat-completions request before its handler runs: the
// content type first (no byte of the body read when it fails), then the body
// under the size limit as it arrives, then the JSON reader.

#include <boost/asio/awaitable.hpp>
#include <expected>

#include "model/body_refusal.hpp"
#include "model/chat_request.hpp"
#include "server/http/exchange.hpp"

namespace lorvanta::server::chat {

boost::asio::awaitable<std::expected<model::ChatCompletionRequest, model::Refusal>> read_chat_body(
    const net::HeaderList& headers, net::BodySource& body);

http::Response refusal_answer(model::Refusal refusal);

}  // namespace lorvanta::server::chat
