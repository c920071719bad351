#pragma once
// The requests the chat roads send: where to, with which headers, with what body.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "model/chat_request.hpp"
#include "server/client/http_client.hpp"

namespace lorvanta::server::chat {

// "{url}/chat/completions", the url unchanged (a trailing "/" gives a double slash).
std::string upstream_address(std::string_view url);

// Where the authorization header of an upstream request came from.
enum class AuthSource : std::uint8_t { UpstreamConfig, ClientPassthrough, None };

// "upstream-config", "client-passthrough", "none".
std::string_view auth_source_name(AuthSource source) noexcept;

struct UpstreamHeaders {
  http::HeaderList headers;
  AuthSource auth_source = AuthSource::None;
};

// content-type "application/json"; authorization "Bearer {key}" when the target
// has a key, else the client's value exactly as received, else none; user-agent
// the target's when it has one, else none. Nothing of the client's request besides.
UpstreamHeaders upstream_headers(const config::UpstreamTarget& target,
                                 const std::optional<std::string>& client_auth);

// A POST of the request's JSON form to an upstream, by the header rule above.
client::OutgoingRequest remote_request(const config::UpstreamTarget& target,
                                       const model::ChatCompletionRequest& request,
                                       const std::optional<std::string>& client_auth);

// A POST of the request's JSON form to the local LLM's endpoint, the whole URL
// as configured, with no authorization and no user-agent.
client::OutgoingRequest local_request(std::string_view endpoint, const model::ChatCompletionRequest& request);

// The body-size estimate of the failure lines: the byte lengths of the
// messages' plain texts, summed.
std::uint64_t body_bytes(std::span<const model::ChatMessage> messages) noexcept;

}  // namespace lorvanta::server::chat
