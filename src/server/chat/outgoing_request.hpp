#pragma once
// The rules of the requests the chat roads send: where to, with which headers,
// and the body-size estimate of their failure lines. The requests themselves
// are built as attempts (upstream_attempt.hpp).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "model/chat_request.hpp"
#include "server/http/exchange.hpp"

namespace lorvanta::server::chat {

// "{url}/chat/completions", the url unchanged (a trailing "/" gives a double slash).
std::string upstream_address(std::string_view url);

// Where the authorization header of an upstream request came from.
enum class AuthSource : std::uint8_t { UpstreamConfig, ClientPassthrough, None };

// "upstream-config", "client-passthrough", "none".
std::string_view auth_source_name(AuthSource source) noexcept;

struct UpstreamHeaders {
  net::HeaderList headers;
  AuthSource auth_source = AuthSource::None;
};

// content-type "application/json"; authorization "Bearer {key}" when the target
// has a key, else the client's value exactly as received, else none; user-agent
// the target's when it has one, else none. Nothing of the client's request besides.
UpstreamHeaders upstream_headers(const config::UpstreamTarget& target,
                                 const std::optional<std::string>& client_auth);

// The body-size estimate of the failure lines: the byte lengths of the
// messages' plain texts, summed.
std::uint64_t body_bytes(std::span<const model::ChatMessage> messages) noexcept;

}  // namespace lorvanta::server::chat
