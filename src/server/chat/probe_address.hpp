#pragma once
// The address that the reachability probe tries after a remote stream could not
// be sent: the host of the upstream's url and port 443.

#include <string>
#include <string_view>

namespace lorvanta::server::chat {

// Drops every leading "https://", then every leading "http://", keeps what
// stands before the first "/" and appends ":443". A url with its own port
// keeps it: "127.0.0.1:8443" gives "127.0.0.1:8443:443".
std::string probe_address(std::string_view url);

}  // namespace lorvanta::server::chat
