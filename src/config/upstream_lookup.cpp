/*
 * The first upstream whose model list holds the exact name wins. With no match, the server's
 * default url is used with no key or agent.
 */
#include "config/config.hpp"

namespace lorvanta::config {

UpstreamTarget Config::upstream_for_model(std::string_view model) const {
  for (const UpstreamConfig& upstream : upstreams) {
    for (const std::string& name : upstream.models) {
      if (name == model) return UpstreamTarget{upstream.url, upstream.api_key, upstream.user_agent};
    }
  }
  return UpstreamTarget{server.upstream_url, std::nullopt, std::nullopt};
}

}  // namespace lorvanta::config
