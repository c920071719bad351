#pragma once
// Where the requests to one URL go: the origin that decides which connections
// they may share, the proxy and whether the origin speaks TLS. Worked out from
// the URL once and shared, read-only, by every request to it; each worker keeps
// those of the URLs its callers used last, so that a request to a URL seen
// before parses nothing.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <unordered_map>

#include "client/proxy_settings.hpp"

namespace lorvanta::client {

struct Destination {
  // The origin's scheme, host and port with the proxy used: requests with the
  // same key may share connections.
  std::string origin;
  std::string proxy;  // "" for a direct connection
  bool tls = false;   // the origin is https
};

// The destination of an http or https URL, or why the URL is refused.
std::expected<Destination, std::string> destination_of(const std::string& url, const ProxySettings& proxies);

// The destinations of the URLs last used, by URL; touched by one thread only.
class DestinationCache {
 public:
  struct Entry {
    std::shared_ptr<const Destination> destination;
    std::size_t home = 0;  // the origin's home engine
  };

  // Null when the URL is not kept.
  const Entry* find(const std::string& url) const noexcept {
    auto it = entries_.find(url);
    return it == entries_.end() ? nullptr : &it->second;
  }
  // Past a few hundred URLs the memory starts anew.
  const Entry& keep(const std::string& url, Entry entry) {
    if (entries_.size() >= kKept) entries_.clear();
    return entries_.insert_or_assign(url, std::move(entry)).first->second;
  }

 private:
  static constexpr std::size_t kKept = 256;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace lorvanta::client
