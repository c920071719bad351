#include "server/core/json_answer.hpp"

namespace lorvanta::core {
namespace {

http::Response answer(unsigned status, std::string content_type, std::string body) {
  http::Response response;
  response.status = status;
  // The content type, a request id and the CORS headers.
  response.headers.reserve(4);
  response.headers.add("content-type", std::move(content_type));
  response.body = std::move(body);
  return response;
}

}  // namespace

std::string compact_json(const nlohmann::json& value) {
  // Replacing ill-formed UTF-8 keeps dump() from throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

http::Response json_answer(const nlohmann::json& value) { return json_passthrough(200, compact_json(value)); }

http::Response json_passthrough(unsigned status, std::string body) {
  return answer(status, "application/json", std::move(body));
}

http::Response plain_text_answer(unsigned status, std::string text) {
  return answer(status, "text/plain; charset=utf-8", std::move(text));
}

}  // namespace lorvanta::core
