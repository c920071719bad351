#pragma once
// The shared libcurl client under the names the integration tests use.

#include "support/http_test_client.hpp"

namespace lorvanta::integration {

using testing::HttpAnswer;
using testing::HttpCall;
using testing::kBothProtocols;
using testing::Protocol;
using testing::ProtocolRowName;

}  // namespace lorvanta::integration
