#pragma once
// The outgoing HTTP client over libcurl. Each worker has an engine with a
// connection pool of its own; the client's placement picks the engine that runs a
// call (see TransferPlacement), by default the caller's own unless only another
// engine has an idle connection to the call's origin (scheme, host, port and the
// proxy used). Each origin also has one home engine among the workers, chosen by
// hash, for callers on none. A caller on another worker than its transfer's hands
// the transfer over and gets the answer back by posts.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/client_settings.hpp"
#include "client/curl_engine.hpp"
#include "client/destination.hpp"
#include "client/http_client.hpp"
#include "client/proxy_settings.hpp"
#include "client/transfer_placement.hpp"

namespace lorvanta::client {

class CurlHttpClient final : public HttpClient {
 public:
  // Settings, the workers' contexts (the engines live there; they must outlive
  // every request) and the environment to take proxies from. The error is the
  // text of what could not be built (a proxy variable that does not parse).
  static std::expected<std::shared_ptr<CurlHttpClient>, std::string> create(
      ClientSettings settings, std::vector<boost::asio::io_context*> workers,
      const Environment& environment = process_environment(),
      TransferPlacement placement = TransferPlacement::by_pool());

  boost::asio::awaitable<std::expected<Answer, ClientError>> open(OutgoingRequest request) override;

  const ClientSettings& settings() const noexcept { return settings_; }
  // The index of the worker whose engine serves this URL's origin; none for a URL the client refuses.
  std::optional<std::size_t> home_worker(const std::string& url) const;
  // Idle pooled connections the engines of these workers closed because the upstream
  // sent bytes on them that no request asked for (counted for every client on them).
  std::uint64_t discarded_idle_connections() const noexcept;
  // Calls of this client placed on another engine than their caller's own.
  std::uint64_t handovers() const noexcept { return handovers_.load(std::memory_order_relaxed); }
  // Each engine's connections to this URL's origin, in the workers' order (for every
  // client on them); empty for a URL the client refuses.
  std::vector<PoolSeen> connections_to(const std::string& url) const;

 private:
  // Tests reach the pause probe through this (defined by the tests alone).
  friend struct CurlHttpClientProbe;

  CurlHttpClient(ClientSettings settings, std::vector<CurlEngine*> engines, ProxySettings proxies,
                 TransferPlacement placement)
      : settings_(std::move(settings)),
        engines_(std::move(engines)),
        proxies_(std::move(proxies)),
        placement_(placement),
        caches_(engines_.size()) {}

  std::size_t home_index(const std::string& key) const;
  // The index of the engine whose worker runs this executor, if any.
  std::optional<std::size_t> own_index(const boost::asio::any_io_executor& executor) const noexcept;
  // The URL's destination, kept by the caller's worker `own` (none: worked out anew).
  std::expected<DestinationCache::Entry, std::string> destination(const std::string& url,
                                                                  std::optional<std::size_t> own);

  ClientSettings settings_;
  std::vector<CurlEngine*> engines_;
  ProxySettings proxies_;
  TransferPlacement placement_;
  // Handed to every transfer's flow control; set only by tests.
  std::shared_ptr<const PauseProbe> pause_probe_;
  std::atomic<std::uint64_t> handovers_{0};
  // One per engine, touched only by callers on that engine's worker.
  std::vector<DestinationCache> caches_;
};

// The shared client of the service: whole exchange as given, connect 10 s, idle
// pooled connections closed after 30 s, TCP keep-alive 15 s; proxies from this
// process's environment. And a client with only the whole-exchange limit.
std::expected<std::shared_ptr<HttpClient>, std::string> make_service_client(
    std::uint64_t whole_exchange_secs, std::vector<boost::asio::io_context*> workers);
std::expected<std::shared_ptr<HttpClient>, std::string> make_timeout_only_client(
    std::uint64_t whole_exchange_secs, std::vector<boost::asio::io_context*> workers);

}  // namespace lorvanta::client
