/*
 * make_request builds a request whose body is a ScriptedRequestBody holding the same pull counter
 * that the returned TestRequest keeps. run_to_completion spawns a coroutine on a fresh io_context,
 * runs that context until it has no work left, then rethrows the coroutine's exception or returns
 * its value. body_text reads a response body held as a string.
 */
#pragma once
// Runs the service's handlers in-process: requests with scripted bodies, driven
// to completion on a private io_context.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/http/exchange.hpp"
#include "support/scripted_body.hpp"

namespace lorvanta::testing {

// A request body of scripted pieces.
using ScriptedRequestBody = ScriptedBody<net::BodySource, net::BodyPiece>;

struct TestRequest {
  http::Request request;
  // Shared with the body made in make_request, so a test can still read the counter after the
  // request has been moved into a handler.
  std::shared_ptr<int> pulls = std::make_shared<int>(0);
};

inline TestRequest make_request(std::string method, std::string path,
                                std::vector<std::pair<std::string, std::string>> headers = {},
                                std::deque<net::BodyPiece> body = {}) {
  TestRequest made;
  made.request.method = std::move(method);
  made.request.path = std::move(path);
  for (auto& [name, value] : headers) made.request.headers.add(std::move(name), std::move(value));
  made.request.body = std::make_unique<ScriptedRequestBody>(std::move(body), made.pulls);
  return made;
}

template <class T>
T run_to_completion(boost::asio::awaitable<T> task) {
  boost::asio::io_context context;
  std::optional<T> result;
  std::exception_ptr failure;
  // The value is kept only when no exception came out; on failure only the exception is stored.
  boost::asio::co_spawn(context, std::move(task), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) result = std::move(value);
  });
  // run() returns once nothing is left to do, which is when the task has finished or thrown.
  context.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

inline const std::string& body_text(const http::Response& response) {
  // std::get throws std::bad_variant_access when the body holds some other alternative.
  return std::get<std::string>(response.body);
}

}  // namespace lorvanta::testing
