#pragma once
// Answers whose body the service writes itself or passes on.

#include <nlohmann/json.hpp>
#include <string>

#include "server/http/exchange.hpp"

namespace lorvanta::core {

// Compact JSON, members in ascending byte order (nlohmann objects keep them so).
std::string compact_json(const nlohmann::json& value);

// 200 with content-type "application/json".
http::Response json_answer(const nlohmann::json& value);

// An answer passed on from an endpoint: its status, content-type
// "application/json" and its body bytes unchanged.
http::Response json_passthrough(unsigned status, std::string body);

// The status with content-type "text/plain; charset=utf-8".
http::Response plain_text_answer(unsigned status, std::string text);

}  // namespace lorvanta::core
