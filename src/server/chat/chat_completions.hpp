#pragma once
// The handler of /v1/chat/completions, given a request whose body has been read:
// counts and logs the request and sends it down exactly one road (stream,
// bypass, local as received, fast local, remote).

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/chat_request.hpp"
#include "server/core/app_state.hpp"
#include "server/http/exchange.hpp"

namespace lorvanta::server::chat {

// The client's authorization value, kept when every byte of it is TAB or
// 0x20 to 0x7E (an empty value included); else none.
std::optional<std::string> client_authorization(const net::HeaderList& headers);

// Whether the first x-lorvanta-bypass value passes the same byte test and is
// "true" ignoring ASCII case, nothing around it.
bool bypass_requested(const net::HeaderList& headers);

// The road's answer, or its error in the HTTP form.
boost::asio::awaitable<http::Response> chat_completions(std::shared_ptr<const core::AppState> state,
                                                        net::HeaderList headers,
                                                        model::ChatCompletionRequest request);

}  // namespace lorvanta::server::chat
