/*
 * Builds a response that passes an endpoint's status and body on unchanged, marked as JSON.
 */
#include "server/chat/road_answer.hpp"

namespace lorvanta::server::chat {

http::Response json_passthrough(unsigned status, std::string body) {
  http::Response response;
  response.status = status;
  response.headers.add("content-type", "application/json");
  response.body = std::move(body);
  return response;
}

}  // namespace lorvanta::server::chat
