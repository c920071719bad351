/*
 * Helpers that the chat roads use for their outgoing requests: the target address, the
 * authorization choice with the record of where it came from, and the content-length estimate
 * their failure lines show.
 */
#include "server/chat/outgoing_request.hpp"

#include <variant>

namespace lorvanta::server::chat {
namespace {

// The length of ChatMessage::text without building it: a part list's text parts
// joined by one line feed each.
std::uint64_t text_length(const model::MessageContent& content) noexcept {
  if (const auto* text = std::get_if<std::string>(&content)) return text->size();
  std::uint64_t length = 0;
  bool first = true;
  // Content that is not a string is taken to be the part list. Non-text parts add no separator:
  // text "ab", an image, then text "cde" gives 2 + 1 + 3 = 6.
  for (const auto& part : std::get<std::vector<model::ContentPart>>(content)) {
    const auto* text = std::get_if<model::ContentPartText>(&part);
    if (text == nullptr) continue;
    if (!first) length += 1;
    length += text->text.size();
    first = false;
  }
  return length;
}

}  // namespace

std::string upstream_address(std::string_view url) {
  std::string address(url);
  address += "/chat/completions";
  return address;
}

std::string_view auth_source_name(AuthSource source) noexcept {
  switch (source) {
    case AuthSource::UpstreamConfig:
      return "upstream-config";
    case AuthSource::ClientPassthrough:
      return "client-passthrough";
    case AuthSource::None:
      return "none";
  }
  // Reached only with a value outside the three enumerators.
  return "none";
}

UpstreamHeaders upstream_headers(const config::UpstreamTarget& target,
                                 const std::optional<std::string>& client_auth) {
  UpstreamHeaders out;
  out.headers.add("content-type", "application/json");
  // A configured key wins over the client's value, which is then not sent; with neither, the
  // source stays None.
  if (target.api_key) {
    // Only the configured key gets the "Bearer " prefix; the client's value is sent as received.
    out.headers.add("authorization", "Bearer " + *target.api_key);
    out.auth_source = AuthSource::UpstreamConfig;
  } else if (client_auth) {
    out.headers.add("authorization", *client_auth);
    out.auth_source = AuthSource::ClientPassthrough;
  }
  if (target.user_agent) out.headers.add("user-agent", *target.user_agent);
  return out;
}

std::uint64_t body_bytes(std::span<const model::ChatMessage> messages) noexcept {
  std::uint64_t total = 0;
  // Only message contents are summed; roles and other fields add nothing.
  for (const auto& message : messages) total += text_length(message.content);
  return total;
}

}  // namespace lorvanta::server::chat
