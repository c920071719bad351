#pragma once
// The server record: the application state and the parsed listening address.
// Built once at start-up; run() serves until serving fails.

#include <expected>

#include "config/config.hpp"
#include "server/bind_address.hpp"
#include "server/core/app_error.hpp"
#include "server/core/app_state.hpp"
#include "server/http/runtime.hpp"

namespace lorvanta::server {

class ProxyServer {
 public:
  // Parses server.bind ("Invalid bind address: ..."), then builds the state; its
  // HTTP clients run on the runtime's workers, which must outlive them.
  static std::expected<ProxyServer, core::AppError> create(config::Config config, http::Runtime& runtime);

  // Copies the state for the router, announces the address, binds it (one
  // attempt) and serves on the runtime's main context. Returns AppError::Io when
  // the bind fails or serving ends with an error.
  std::expected<void, core::AppError> run(http::Runtime& runtime);

  core::AppState state;
  SocketAddress bind_addr;
};

}  // namespace lorvanta::server
