/*
 * Sets up and runs the proxy. create() parses the bind address, builds the pipeline and the
 * upstream HTTP client on the runtime's worker contexts, and gathers them into the application
 * state together with a shared uint64 starting at zero and a shared ProxyStats. run() gives the
 * router an immutable copy of that state, binds the listening socket and serves on the runtime's
 * main context until the accept coroutine finishes. It turns that outcome into success or an I/O
 * AppError; create() must come first, and run() needs the same runtime.
 */
#include "server/proxy_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/socket_base.hpp>
#include <exception>
#include <memory>
#include <optional>

#include "client/curl_http_client.hpp"
#include "logging/log.hpp"
#include "server/http/server.hpp"
#include "server/router.hpp"

namespace lorvanta::server {
namespace {

// The pending-connection queue length passed to listen().
constexpr int kListenBacklog = 1024;

// Keeps the OS error number of a failed socket call.
core::AppError os_error(const boost::system::error_code& ec) {
  return core::AppError::io_error(config::IoError::from_os(ec.value()));
}

// Opens, binds and listens; the first failure is returned.
boost::system::error_code bind_listener(boost::asio::ip::tcp::acceptor& acceptor,
                                        const SocketAddress& address) {
  boost::system::error_code ec;
  acceptor.open(address.protocol(), ec);
  // Each step runs only when the previous one succeeded, so ec ends holding the first failure.
  // reuse_address lets a restart bind a port whose old connections are still closing.
  if (!ec) acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(address, ec);
  if (!ec) acceptor.listen(kListenBacklog, ec);
  return ec;
}

}  // namespace

std::expected<ProxyServer, core::AppError> ProxyServer::create(config::Config config,
                                                               http::Runtime& runtime) {
  // A bind text that does not parse stops start-up before any client or pipeline is built.
  const std::optional<SocketAddress> address = parse_socket_address(config.server.bind);
  if (!address) {
    return std::unexpected(core::AppError::config_error(
        config::ConfigError::validation("Invalid bind address: " + std::string(kSocketAddressSyntaxError))));
  }
  auto pipeline = core::Pipeline::create(config, runtime.worker_contexts());
  if (!pipeline) return std::unexpected(std::move(pipeline.error()));
  // Upstream requests time out after server.upstream_timeout_secs; a client build failure is
  // reported as a configuration validation error carrying its text.
  auto http_client =
      client::make_service_client(config.server.upstream_timeout_secs, runtime.worker_contexts());
  if (!http_client)
    return std::unexpected(
        core::AppError::config_error(config::ConfigError::validation(http_client.error())));
  // config moves into the state here, after its last reads above.
  core::AppState state{std::move(config), std::move(*pipeline), std::move(*http_client),
                       std::make_shared<core::Locked<std::uint64_t>>(0u),
                       std::make_shared<core::Locked<core::ProxyStats>>()};
  return ProxyServer{std::move(state), *address};
}

std::expected<void, core::AppError> ProxyServer::run(http::Runtime& runtime) {
  // The router gets its own clone behind a shared_ptr to const, so every request reads one
  // unchanging state.
  auto shared_state = std::make_shared<const core::AppState>(state.clone());
  http::Handler router = make_router(std::move(shared_state), bind_addr);

  log::info("lorvanta::server", "Starting LORVANTA proxy server on {}", socket_address_text(bind_addr));

  boost::asio::io_context& context = runtime.main_context();
  boost::asio::ip::tcp::acceptor acceptor(context);
  if (const boost::system::error_code ec = bind_listener(acceptor, bind_addr))
    return std::unexpected(os_error(ec));

  // ended stays empty until the completion handler runs; failure holds any exception thrown out of
  // serve.
  std::optional<boost::system::error_code> ended;
  std::exception_ptr failure;
  boost::asio::co_spawn(context, http::serve(acceptor, std::move(router), runtime),
                        [&](std::exception_ptr e, boost::system::error_code ec) {
                          failure = e;
                          ended = ec;
                        });
  // Blocks until the main context has no more work or is stopped.
  context.run();

  std::string cause = "the accept loop stopped";
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      cause = e.what();
    } catch (...) {
      cause = "unknown failure";
    }
  } else if (ended && *ended) {
    cause = ended->message();
  } else if (ended) {
    return {};
  }
  // Every failure here is a custom IoError of kind Other, its text prefixed with "Server error: ".
  return std::unexpected(
      core::AppError::io_error(config::IoError::custom("Other", "Server error: " + cause)));
}

}  // namespace lorvanta::server
