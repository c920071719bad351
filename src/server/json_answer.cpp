/*
 * Builds HTTP responses with a body and content-type: compact JSON always sent with status 200, or
 * UTF-8 plain text with a status the caller chooses.
 */
#include "server/json_answer.hpp"

namespace lorvanta::server {

std::string compact_json(const nlohmann::json& value) {
  // Replacing ill-formed UTF-8 keeps dump() from throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The status is fixed at 200, so an error that should travel as JSON needs its status changed
// after this returns.
http::Response json_answer(const nlohmann::json& value) {
  http::Response response;
  response.status = 200;
  response.headers.add("content-type", "application/json");
  response.body = compact_json(value);
  return response;
}

http::Response plain_text_answer(unsigned status, std::string text) {
  http::Response response;
  response.status = status;
  response.headers.add("content-type", "text/plain; charset=utf-8");
  response.body = std::move(text);
  return response;
}

}  // namespace lorvanta::server
