#pragma once
// How an outgoing HTTP client is built: its time limits, its pool and TCP
// settings, and where its certificate authorities come from. A value left unset
// keeps libcurl's own default.

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace lorvanta::client {

struct ClientSettings {
  // From the start of a request until its answer body has been read to the end.
  std::optional<std::chrono::milliseconds> whole_exchange_timeout;
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Pooled connections idle for longer are closed rather than reused.
  std::optional<std::chrono::seconds> idle_max_age;
  // Idle time before the first probe, and between probes.
  std::optional<std::chrono::seconds> tcp_keepalive;
  // A file of certificate authorities to trust instead of the system's store
  // (tests with a local TLS upstream); empty: the system's store.
  std::string ca_file;
};

// Environment variables, by name: only the proxy variables are read from it.
using Environment = std::map<std::string, std::string>;

// The proxy variables of this process, read once.
Environment process_environment();

}  // namespace lorvanta::client
