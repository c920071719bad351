// A client that goes away while its streamed answer waits on a silent source:
// the source is released at once rather than at its next piece, and the
// server goes on serving.

#include <gtest/gtest.h>

#include "h2_client.hpp"
#include "h2_frame_client.hpp"
#include "raw_client.hpp"
#include "support/row_printer.hpp"
#include "test_handlers.hpp"
#include "test_server.hpp"

namespace lorvanta::http::testing {
namespace {

enum class Leaving { http1_close, http2_reset, http2_close };

struct LeavingCase {
  std::string name;
  Leaving how;
};

void PrintTo(const LeavingCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class ClientGone : public ::testing::TestWithParam<LeavingCase> {
 protected:
  std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
  TestServer server_{make_test_handler(probe_)};
};

INSTANTIATE_TEST_SUITE_P(Ways, ClientGone,
                         ::testing::Values(LeavingCase{"http1_close", Leaving::http1_close},
                                           LeavingCase{"http2_reset", Leaving::http2_reset},
                                           LeavingCase{"http2_close", Leaving::http2_close}),
                         [](const ::testing::TestParamInfo<LeavingCase>& info) { return info.param.name; });

TEST_P(ClientGone, ReleasesTheSilentAnswerBodyAtOnce) {
  if (GetParam().how == Leaving::http1_close) {
    RawClient client(server_.port());
    client.send("GET /silent HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(client.read_until("silent\n"));
    client.close();
    EXPECT_EQ(probe_->next_outcome(), "released");
  } else {
    FrameClient client(server_.port());
    const std::int32_t id = client.send(FrameClient::request_block("GET", "/silent"));
    ASSERT_TRUE(client.wait_for_body(id));
    EXPECT_EQ(client.stream(id).body, "silent\n");
    if (GetParam().how == Leaving::http2_reset) {
      client.reset(id);
      EXPECT_EQ(probe_->next_outcome(), "released");
      // The connection itself stays.
      const std::int32_t next = client.send(FrameClient::request_block("GET", "/hello"));
      ASSERT_TRUE(client.wait(next));
      EXPECT_EQ(client.stream(next).status, 200);
      EXPECT_EQ(client.stream(next).body, "hello");
    } else {
      client.close();
      EXPECT_EQ(probe_->next_outcome(), "released");
    }
  }
  H2Client fresh(server_.port());
  const auto id = fresh.submit("GET", "/hello");
  ASSERT_TRUE(fresh.wait(id));
  EXPECT_EQ(fresh.stream(id).body, "hello");
}

// While an answer streams, the next pipelined request may already be read from
// the socket: it is kept for its turn.
TEST(ClientGoneWatch, KeepsAPipelinedRequestReadWhileAnAnswerStreams) {
  auto probe = std::make_shared<Probe>();
  TestServer server{make_test_handler(probe)};
  RawClient client(server.port());
  client.send(
      "GET /stream?n=40 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
      "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto streamed = client.read_response();
  ASSERT_TRUE(streamed.has_value());
  std::string expected;
  for (int i = 0; i < 40; ++i) expected += "chunk " + std::to_string(i) + "\n";
  EXPECT_EQ(streamed->body(), expected);
  auto next = client.read_response();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->result_int(), 200u);
  EXPECT_EQ(next->body(), "hello");
}

}  // namespace
}  // namespace lorvanta::http::testing
