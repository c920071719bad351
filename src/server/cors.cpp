/*
 * Answers preflights and stamps the allow-origin and vary headers on other answers.
 * preflight_answer builds on add_cors_headers and adds the method and header lists only when an
 * origin is allowed.
 */
#include "server/cors.hpp"

namespace lorvanta::server {

bool is_preflight(const http::Request& request) noexcept { return request.method == "OPTIONS"; }

http::Response preflight_answer(const std::optional<std::string>& allow_origin) {
  http::Response response;
  response.status = 200;
  response.body = std::string();
  add_cors_headers(response, allow_origin);
  if (allow_origin) {
    response.headers.add("access-control-allow-methods", "GET,POST,OPTIONS");
    response.headers.add("access-control-allow-headers", "*");
  }
  return response;
}

void add_cors_headers(http::Response& response, const std::optional<std::string>& allow_origin) {
  if (allow_origin) {
    response.headers.set("access-control-allow-origin", *allow_origin);
  } else {
    response.headers.remove("access-control-allow-origin");
  }
  // The value is added, not set, so a vary header the handler put is kept beside this one.
  response.headers.add("vary", std::string(kCorsVary));
}

}  // namespace lorvanta::server
