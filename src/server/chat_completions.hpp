#pragma once
// The handler of /v1/chat/completions, given a request whose body has been read.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "model/chat_request.hpp"
#include "server/app_state.hpp"
#include "server/http/exchange.hpp"

namespace lorvanta::server {

boost::asio::awaitable<http::Response> chat_completions(std::shared_ptr<const AppState> state,
                                                        http::HeaderList headers,
                                                        model::ChatCompletionRequest request);

}  // namespace lorvanta::server
