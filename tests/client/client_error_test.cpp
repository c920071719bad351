/*
 * Checks how error_chain_text renders a ClientError: its message alone when there are no causes,
 * otherwise the message followed by each cause in order, all joined by one fixed separator.
 */
#include "client/client_error.hpp"

#include <gtest/gtest.h>

namespace lorvanta::client {
namespace {

TEST(ErrorChainText, OwnTextThenEachCauseNearestFirst) {
  ClientError e;
  e.message = "error sending request";
  EXPECT_EQ(error_chain_text(e), "error sending request");

  e.causes = {"client error (Connect)", "tcp connect error: Connection refused (os error 111)"};
  EXPECT_EQ(
      error_chain_text(e),
      "error sending request \xE2\x86\x92 client error (Connect) \xE2\x86\x92 tcp connect error: Connection "
      "refused (os error 111)");
}

}  // namespace
}  // namespace lorvanta::client
