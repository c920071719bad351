#pragma once
// The address that the reachability probe tries after a remote stream could not
// be sent: the host of the upstream's url with the url's own port, else 443.

#include <string>
#include <string_view>

namespace lorvanta::server::chat {

// Drops every leading "https://", then every leading "http://", and keeps the
// authority (what stands before the first "/", "?" or "#") without its user
// information. An authority that names its port is the address as it stands
// ("h:8443", "[::1]:8443"); otherwise ":443" follows the host ("h:443",
// "[::1]:443").
std::string probe_address(std::string_view url);

}  // namespace lorvanta::server::chat
