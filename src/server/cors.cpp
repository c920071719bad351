#include "server/cors.hpp"

#include <string>

namespace lorvanta::server {

bool is_preflight(const http::Request& request) noexcept { return request.method == "OPTIONS"; }

http::Response preflight_answer() {
  http::Response response;
  response.status = 200;
  response.body = std::string();
  add_cors_headers(response);
  response.headers.add("access-control-allow-methods", "GET,POST,OPTIONS");
  response.headers.add("access-control-allow-headers", "*");
  return response;
}

void add_cors_headers(http::Response& response) {
  response.headers.set("access-control-allow-origin", "*");
  response.headers.add("vary", std::string(kCorsVary));
}

}  // namespace lorvanta::server
