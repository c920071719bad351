#pragma once
// What the chat roads answer with, and how they fail.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>

#include "server/app_error.hpp"
#include "server/http/exchange.hpp"

namespace lorvanta::server::chat {

// The answer of a road, or the error the route answers in its HTTP form.
using RoadResult = std::expected<http::Response, AppError>;
using RoadTask = boost::asio::awaitable<RoadResult>;

// An answer passed on from an endpoint: its status, content-type
// "application/json" and its body bytes unchanged.
http::Response json_passthrough(unsigned status, std::string body);

}  // namespace lorvanta::server::chat
