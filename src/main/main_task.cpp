/*
 * Runs the start-up in order and returns the first configuration or service error. Logging exists
 * only after the configuration loads, so a load failure reaches the user only through main's line
 * on standard error.
 */
#include "main/main_task.hpp"

#include "config/config.hpp"
#include "logging/log.hpp"
#include "main/args.hpp"
#include "main/logging_setup.hpp"
#include "main/path_debug.hpp"
#include "server/proxy_server.hpp"

namespace lorvanta::startup {

std::expected<void, MainError> async_main(int argc, char** argv, http::Runtime& runtime) {
  const Args args = Args::parse(argc, argv);

  auto config = config::Config::load(args.config);
  if (!config) return std::unexpected(std::move(config.error()));

  // Released when this task ends, so the log file gets every line of the run.
  const LoggingGuard logging = init_logging(args.log_level, *config);

  log::info("lorvanta", "Starting LORVANTA v{}", kVersion);
  log::info("lorvanta", "Configuration loaded from: {}", path_debug(args.config));

  // The configuration is moved into the server and is not used here again.
  auto server = server::ProxyServer::create(std::move(*config), runtime);
  if (!server) return std::unexpected(std::move(server.error()));

  auto served = server->run(runtime);
  if (!served) return std::unexpected(std::move(served.error()));
  return {};
}

}  // namespace lorvanta::startup
