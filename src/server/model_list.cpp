/*
 * Lists the models the service offers, from configuration alone. The local model comes first,
 * owned by lorvanta-local. Then come each upstream's models, in configuration order, with any id
 * already listed skipped.
 */
#include "server/model_list.hpp"

#include <set>
#include <string>

#include "server/core/json_answer.hpp"

namespace lorvanta::server {
namespace {

nlohmann::json model_entry(const std::string& id, const std::string& owner) {
  // Every entry carries the same fixed creation time, kModelCreated.
  return {{"created", kModelCreated}, {"id", id}, {"object", "model"}, {"owned_by", owner}};
}

}  // namespace

nlohmann::json build_model_list(const config::Config& config) {
  // Seeding the set with the local model keeps an upstream from listing that id again. For
  // example, local "m" and upstream models "m", "n" give m (lorvanta-local), then n.
  std::set<std::string, std::less<>> seen{config.llm.model};
  nlohmann::json data = nlohmann::json::array();
  data.push_back(model_entry(config.llm.model, "lorvanta-local"));
  for (const config::UpstreamConfig& upstream : config.upstreams) {
    for (const std::string& model : upstream.models) {
      // insert().second is false for a repeat, so the first upstream to name a model owns it.
      if (seen.insert(model).second) data.push_back(model_entry(model, upstream.name));
    }
  }
  return {{"data", std::move(data)}, {"object", "list"}};
}

http::Response list_models(const core::AppState& state) {
  return core::json_answer(build_model_list(state.config));
}

}  // namespace lorvanta::server
