#include "server/chat/probe_address.hpp"

namespace lorvanta::server::chat {

std::string probe_address(std::string_view url) {
  while (url.starts_with("https://")) url.remove_prefix(8);
  while (url.starts_with("http://")) url.remove_prefix(7);
  std::string_view authority = url.substr(0, url.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);

  // The port's colon: after the closing bracket of an IPv6 literal, else the last one.
  std::size_t colon = std::string_view::npos;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close != std::string_view::npos && close + 1 < authority.size() && authority[close + 1] == ':')
      colon = close + 1;
  } else {
    colon = authority.rfind(':');
  }
  if (colon != std::string_view::npos && colon + 1 < authority.size()) return std::string(authority);
  // No port, or an empty one, which a url reads as its default.
  std::string address(authority.substr(0, colon));
  address += ":443";
  return address;
}

}  // namespace lorvanta::server::chat
