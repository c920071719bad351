/*
 * Dispatches each request. The host check against the listening address comes first, then CORS
 * preflight, then an exact-path table. The allowed origin is worked out once from the Origin
 * headers and attached to every answer except the preflight, which builds its own. The state
 * travels as a shared_ptr, so each coroutine keeps it alive while it runs.
 */
#include "server/router.hpp"

#include <optional>
#include <string>

#include "server/chat/chat_body.hpp"
#include "server/chat/chat_completions.hpp"
#include "server/core/json_answer.hpp"
#include "server/cors.hpp"
#include "server/health.hpp"
#include "server/host_rule.hpp"
#include "server/model_list.hpp"
#include "server/origin_rule.hpp"
#include "server/stats_report.hpp"

namespace lorvanta::server {
namespace {

boost::asio::awaitable<http::Response> chat_route(std::shared_ptr<const core::AppState> state,
                                                  http::Request request) {
  // The body is read and checked before any model work. A failure is answered as a refusal rather
  // than thrown.
  auto chat = co_await chat::read_chat_body(request.headers, *request.body);
  if (!chat) co_return chat::refusal_answer(std::move(chat.error()));
  co_return co_await chat::chat_completions(std::move(state), std::move(request.headers), std::move(*chat));
}

// No content-type is set and the body is empty.
http::Response not_found() {
  http::Response response;
  response.status = 404;
  response.body = std::string();
  return response;
}

boost::asio::awaitable<http::Response> route(std::shared_ptr<const core::AppState> state,
                                             http::Request request) {
  const std::string& path = request.path;
  // Paths compare as exact strings with no method check, so any method on this path reaches
  // chat_route, and "/v1/models/" answers 404.
  if (path == "/v1/chat/completions") co_return co_await chat_route(std::move(state), std::move(request));
  if (path == "/v1/models") co_return list_models(*state);
  if (path == "/health") co_return health_check();
  if (path == "/stats") co_return get_stats(*state);
  co_return not_found();
}

}  // namespace

boost::asio::awaitable<http::Response> handle_request(std::shared_ptr<const core::AppState> state,
                                                      SocketAddress listening, http::Request request) {
  // Worked out before request is moved into route, since its headers go with it.
  const std::optional<std::string> allow_origin = allowed_origin(request.headers);
  http::Response response;
  if (!request_host_allowed(request, listening)) {
    response = core::plain_text_answer(403, std::string(kHostRefusal));
  } else if (is_preflight(request)) {
    // Returns at once, so add_cors_headers never runs on a preflight answer.
    co_return preflight_answer(allow_origin);
  } else {
    response = co_await route(std::move(state), std::move(request));
  }
  // The 403 host refusal gets CORS headers too.
  add_cors_headers(response, allow_origin);
  co_return response;
}

http::Handler make_router(std::shared_ptr<const core::AppState> state, SocketAddress listening) {
  // listening is captured by value and state by move; each call copies the shared_ptr, so the
  // state outlives every request in flight.
  return [state = std::move(state), listening](http::Request request) {
    return handle_request(state, listening, std::move(request));
  };
}

}  // namespace lorvanta::server
