/*
 * Runs HTTP requests over libcurl by giving each worker io_context one CurlEngine and sending
 * every request to one of those engines. `open` resolves the URL's destination, which is cached
 * per worker when the caller runs on a worker. It then hashes the origin to a home engine and lets
 * the placement pick an engine from the home, the caller's own worker and each engine's pool
 * counts. The transfer starts there, the coroutine waits for the response head on the caller's
 * executor, and the body is read through a CurlBodySource that takes over the transfer handle. The
 * two factories differ only in the settings they fill in before `create`.
 */
#include "client/curl_http_client.hpp"

#include <boost/asio/this_coro.hpp>
#include <functional>

#include "client/client_error_of.hpp"
#include "client/curl_body_source.hpp"

namespace lorvanta::client {

// Proxy settings are read from the environment before anything else, so a bad proxy variable fails
// creation. `use_service` returns the engine already registered on a worker's context or makes
// one, so clients built on the same workers share their engines.
std::expected<std::shared_ptr<CurlHttpClient>, std::string> CurlHttpClient::create(
    ClientSettings settings, std::vector<boost::asio::io_context*> workers, const Environment& environment,
    TransferPlacement placement) {
  auto proxies = ProxySettings::from(environment);
  if (!proxies) return std::unexpected(std::move(proxies.error()));
  if (workers.empty()) return std::unexpected(std::string("the HTTP client has no worker to run on"));
  std::vector<CurlEngine*> engines;
  engines.reserve(workers.size());
  try {
    for (boost::asio::io_context* worker : workers)
      engines.push_back(&boost::asio::use_service<CurlEngine>(*worker));
  } catch (const std::exception& e) {
    return std::unexpected(std::string("the HTTP client's event loop cannot be built: ") + e.what());
  }
  return std::shared_ptr<CurlHttpClient>(
      new CurlHttpClient(std::move(settings), std::move(engines), std::move(*proxies), placement));
}

// The same origin always maps to the same engine for a given engine count: with 4 engines, a hash
// of 10 gives index 2.
std::size_t CurlHttpClient::home_index(const std::string& key) const {
  return std::hash<std::string>{}(key) % engines_.size();
}

// There is no index when the caller's executor is not a plain io_context executor, or when its
// context belongs to none of the engines.
std::optional<std::size_t> CurlHttpClient::own_index(
    const boost::asio::any_io_executor& executor) const noexcept {
  const auto* own = executor.target<boost::asio::io_context::executor_type>();
  if (own == nullptr) return std::nullopt;
  for (std::size_t i = 0; i < engines_.size(); ++i)
    if (&engines_[i]->context() == &own->context()) return i;
  return std::nullopt;
}

std::optional<std::size_t> CurlHttpClient::home_worker(const std::string& url) const {
  auto destination = destination_of(url, proxies_);
  if (!destination) return std::nullopt;
  return home_index(destination->origin);
}

std::vector<PoolSeen> CurlHttpClient::connections_to(const std::string& url) const {
  auto destination = destination_of(url, proxies_);
  if (!destination) return {};
  std::vector<PoolSeen> seen;
  for (const CurlEngine* engine : engines_) seen.push_back(engine->pool_seen(destination->origin));
  return seen;
}

// Only a caller on a worker uses that worker's cache; any other caller computes the destination on
// every call and keeps nothing.
std::expected<DestinationCache::Entry, std::string> CurlHttpClient::destination(
    const std::string& url, std::optional<std::size_t> own) {
  DestinationCache* cache = own ? &caches_[*own] : nullptr;
  if (cache != nullptr)
    if (const DestinationCache::Entry* kept = cache->find(url)) return *kept;
  auto made = destination_of(url, proxies_);
  if (!made) return std::unexpected(std::move(made.error()));
  const std::size_t home = home_index(made->origin);
  DestinationCache::Entry entry{.destination = std::make_shared<const Destination>(std::move(*made)),
                                .home = home};
  if (cache != nullptr) return cache->keep(url, std::move(entry));
  return entry;
}

std::uint64_t CurlHttpClient::discarded_idle_connections() const noexcept {
  std::uint64_t sum = 0;
  for (const CurlEngine* engine : engines_) sum += engine->discarded_idle_connections();
  return sum;
}

// The executor found here serves both to find the caller's own engine and to deliver the head back
// to the caller.
boost::asio::awaitable<std::expected<Answer, ClientError>> CurlHttpClient::open(OutgoingRequest request) {
  const auto executor = co_await boost::asio::this_coro::executor;
  const std::optional<std::size_t> own = own_index(executor);
  auto destination = this->destination(request.url, own);
  if (!destination) co_return std::unexpected(refused_request(request.url, std::move(destination.error())));

  auto flow = std::make_shared<FlowControl>();
  flow->probe = pause_probe_;
  const std::string& origin = destination->destination->origin;
  const std::size_t placed =
      placement_.place(own, destination->home, engines_.size(),
                       [&](std::size_t engine) { return engines_[engine]->pool_seen(origin); });
  TransferSpec spec{.method = std::move(request.method),
                    .url = std::move(request.url),
                    .headers = std::move(request.headers),
                    .body = std::move(request.body),
                    .destination = std::move(destination->destination),
                    .settings = settings_,
                    .flow = flow};
  // Counts only calls made on a worker and placed on another one; calls from outside every worker
  // are never counted.
  if (own && placed != *own) handovers_.fetch_add(1, std::memory_order_relaxed);
  CurlEngine& engine = *engines_[placed];
  auto receiver = std::make_shared<TransferReceiver>(executor);
  TransferHandle handle(engine, engine.next_transfer_id(), receiver, std::move(flow));
  engine.start(handle.id(), std::move(spec), CallerLink(executor, receiver, engine.context()));

  // Failures from before the head arrives end the call here, and the handle is dropped with the
  // frame.
  auto head = co_await receiver->head();
  if (!head) co_return std::unexpected(std::move(head.error()));
  Answer answer;
  answer.status = head->status;
  answer.headers = std::move(head->headers);
  answer.body = std::make_unique<CurlBodySource>(std::move(handle));
  co_return answer;
}

namespace {

// Far beyond any exchange, and within what libcurl's millisecond limits hold.
std::chrono::milliseconds bounded(std::uint64_t seconds) {
  // 2^21 seconds is 2,097,152 s, about 24 days. As milliseconds that is 2,097,152,000, which still
  // fits a signed 32-bit long.
  constexpr std::uint64_t kLongest = std::uint64_t{1} << 21;
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kLongest)));
}

// Turns the concrete client into the HttpClient interface pointer and passes an error through
// unchanged.
std::expected<std::shared_ptr<HttpClient>, std::string> shared(
    std::expected<std::shared_ptr<CurlHttpClient>, std::string> client) {
  if (!client) return std::unexpected(std::move(client.error()));
  return std::shared_ptr<HttpClient>(std::move(*client));
}

}  // namespace

std::expected<std::shared_ptr<HttpClient>, std::string> make_service_client(
    std::uint64_t whole_exchange_secs, std::vector<boost::asio::io_context*> workers) {
  ClientSettings settings;
  settings.whole_exchange_timeout = bounded(whole_exchange_secs);
  // Only this client sets connect, idle-age and keepalive limits; the timeout-only client leaves
  // them at ClientSettings' defaults.
  settings.connect_timeout = std::chrono::seconds(10);
  settings.idle_max_age = std::chrono::seconds(30);
  settings.tcp_keepalive = std::chrono::seconds(15);
  return shared(CurlHttpClient::create(std::move(settings), std::move(workers)));
}

std::expected<std::shared_ptr<HttpClient>, std::string> make_timeout_only_client(
    std::uint64_t whole_exchange_secs, std::vector<boost::asio::io_context*> workers) {
  ClientSettings settings;
  settings.whole_exchange_timeout = bounded(whole_exchange_secs);
  return shared(CurlHttpClient::create(std::move(settings), std::move(workers)));
}

}  // namespace lorvanta::client
