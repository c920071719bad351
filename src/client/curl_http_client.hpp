#pragma once
// The outgoing HTTP client over libcurl. Each origin (scheme, host, port and the
// proxy used) has one home engine among the workers, chosen by hash, so every
// request to it shares one connection pool whichever worker sends it; a caller
// on another worker hands its transfer over and gets the answer back by posts.

#include <boost/asio/io_context.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/client_settings.hpp"
#include "client/curl_engine.hpp"
#include "client/http_client.hpp"
#include "client/proxy_settings.hpp"

namespace lorvanta::client {

class CurlHttpClient final : public HttpClient {
 public:
  // Settings, the workers' contexts (the engines live there; they must outlive
  // every request) and the environment to take proxies from. The error is the
  // text of what could not be built (a proxy variable that does not parse).
  static std::expected<std::shared_ptr<CurlHttpClient>, std::string> create(
      ClientSettings settings, std::vector<boost::asio::io_context*> workers,
      const Environment& environment = process_environment());

  boost::asio::awaitable<std::expected<Answer, ClientError>> open(OutgoingRequest request) override;

  const ClientSettings& settings() const noexcept { return settings_; }
  // The index of the worker whose engine serves this URL's origin; none for a URL the client refuses.
  std::optional<std::size_t> home_worker(const std::string& url) const;
  // Idle pooled connections the engines of these workers closed because the upstream
  // sent bytes on them that no request asked for (counted for every client on them).
  std::uint64_t discarded_idle_connections() const noexcept;

 private:
  CurlHttpClient(ClientSettings settings, std::vector<CurlEngine*> engines, ProxySettings proxies)
      : settings_(std::move(settings)), engines_(std::move(engines)), proxies_(std::move(proxies)) {}

  std::size_t home_index(const std::string& key) const;

  ClientSettings settings_;
  std::vector<CurlEngine*> engines_;
  ProxySettings proxies_;
};

// The shared client of the service: whole exchange as given, connect 10 s, idle
// pooled connections closed after 30 s, TCP keep-alive 15 s; proxies from this
// process's environment. And a client with only the whole-exchange limit.
std::expected<std::shared_ptr<HttpClient>, std::string> make_service_client(
    std::uint64_t whole_exchange_secs, std::vector<boost::asio::io_context*> workers);
std::expected<std::shared_ptr<HttpClient>, std::string> make_timeout_only_client(
    std::uint64_t whole_exchange_secs, std::vector<boost::asio::io_context*> workers);

}  // namespace lorvanta::client
