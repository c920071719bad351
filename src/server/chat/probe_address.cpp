#include "server/chat/probe_address.hpp"

namespace lorvanta::server::chat {

std::string probe_address(std::string_view url) {
  while (url.starts_with("https://")) url.remove_prefix(8);
  while (url.starts_with("http://")) url.remove_prefix(7);
  std::string address(url.substr(0, url.find('/')));
  address += ":443";
  return address;
}

}  // namespace lorvanta::server::chat
