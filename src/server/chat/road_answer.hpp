#pragma once
// What the chat roads answer with, and how they fail; answers passed on from an
// endpoint are built by json_passthrough.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>

#include "server/core/app_error.hpp"
#include "server/core/json_answer.hpp"
#include "server/http/exchange.hpp"

namespace lorvanta::server::chat {

// The answer of a road, or the error the route answers in its HTTP form.
using RoadResult = std::expected<http::Response, core::AppError>;
using RoadTask = boost::asio::awaitable<RoadResult>;

}  // namespace lorvanta::server::chat
