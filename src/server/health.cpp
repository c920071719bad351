/*
 * Builds the /health answer: status 200, a JSON content type and the fixed kHealthBody.
 */
#include "server/health.hpp"

#include <string>

namespace lorvanta::server {

http::Response health_check() {
  http::Response response;
  response.status = 200;
  response.headers.add("content-type", "application/json");
  response.body = std::string(kHealthBody);
  return response;
}

}  // namespace lorvanta::server
