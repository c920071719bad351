/*
 * Clones an AppState by building a fresh pipeline from the same config and workers while sharing
 * the client, counter and statistics; failure ends the program through log::fatal.
 */
#include "server/core/app_state.hpp"

#include "logging/fatal.hpp"

namespace lorvanta::core {

AppState AppState::clone() const {
  auto pipeline_copy = Pipeline::create(config, pipeline.workers());
  if (!pipeline_copy) log::fatal("Failed to clone pipeline: " + pipeline_copy.error().debug_string());
  return AppState{config, std::move(*pipeline_copy), http_client, requests_processed, stats};
}

}  // namespace lorvanta::core
