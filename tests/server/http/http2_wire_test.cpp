// HTTP/2 streams: concurrency, resets, unfinished bodies, flow-control credit
// for bodies nobody reads, and frames that break the protocol.

#include <gtest/gtest.h>

#include "h2_client.hpp"
#include "test_handlers.hpp"
#include "test_server.hpp"

namespace lorvanta::http::testing {
namespace {

class Http2Wire : public ::testing::Test {
 protected:
  void expect_still_serving() {
    H2Client client(server_.port());
    auto id = client.submit("GET", "/hello");
    ASSERT_TRUE(client.wait(id));
    EXPECT_EQ(client.stream(id).status, 200);
    EXPECT_EQ(client.stream(id).body, "hello");
  }

  std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
  TestServer server_{make_test_handler(probe_)};
};

TEST_F(Http2Wire, RunsTheStreamsOfOneConnectionConcurrently) {
  // Each answers only once all twelve wait in the handler at the same time.
  H2Client client(server_.port());
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 12; ++i) ids.push_back(client.submit("GET", "/gate?n=12"));
  for (std::int32_t id : ids) {
    ASSERT_TRUE(client.wait(id));
    EXPECT_EQ(client.stream(id).status, 200);
    EXPECT_EQ(client.stream(id).body, "together") << client.stream(id).close_code;
  }
}

TEST_F(Http2Wire, ResetsAFailedStreamWithInternalErrorAndKeepsTheConnection) {
  H2Client client(server_.port());
  for (const char* path : {"/abort", "/throw"}) {
    SCOPED_TRACE(path);
    auto id = client.submit("GET", path);
    ASSERT_TRUE(client.wait(id));
    EXPECT_EQ(client.stream(id).close_code, static_cast<std::uint32_t>(NGHTTP2_INTERNAL_ERROR));
  }
  auto id = client.submit("GET", "/hello");
  ASSERT_TRUE(client.wait(id));
  EXPECT_EQ(client.stream(id).status, 200);
  EXPECT_EQ(client.stream(id).close_code, static_cast<std::uint32_t>(NGHTTP2_NO_ERROR));
}

TEST_F(Http2Wire, AnUnfinishedBodyFailsForTheHandlerWhenTheClientGoes) {
  {
    // The stream is reset by the client once the handler pulls its body (which
    // the interim 100 answer shows).
    H2Client client(server_.port());
    auto id = client.submit("POST", "/echo", "", false, {{"expect", "100-continue"}});
    ASSERT_TRUE(client.wait_for_status(id));
    EXPECT_EQ(client.stream(id).status, 100);
    client.reset(id);
    auto outcome = probe_->next_outcome();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->starts_with("error ")) << *outcome;
  }
  {
    // The client vanishes with the connection.
    H2Client client(server_.port());
    auto id = client.submit("POST", "/echo", "", false, {{"expect", "100-continue"}});
    ASSERT_TRUE(client.wait_for_status(id));
    client.close();
    auto outcome = probe_->next_outcome();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->starts_with("error ")) << *outcome;
  }
  expect_still_serving();
}

TEST_F(Http2Wire, BodiesNobodyReadsDoNotStallTheConnection) {
  H2Client client(server_.port());
  for (int i = 0; i < 4; ++i) {
    auto id = client.submit("POST", "/hello", std::string(700 * 1024, 'x'));
    ASSERT_TRUE(client.wait(id)) << "request " << i;
    EXPECT_EQ(client.stream(id).status, 200);
  }
  auto id = client.submit("POST", "/echo", std::string(400 * 1024, 'y'));
  ASSERT_TRUE(client.wait(id));
  EXPECT_EQ(client.stream(id).body, std::string(400 * 1024, 'y'));
}

TEST_F(Http2Wire, AProtocolViolationEndsThatConnectionOnly) {
  H2Client client(server_.port());
  client.flush();
  // A HEADERS frame on stream 0.
  client.send_raw(std::string("\x00\x00\x01\x01\x05\x00\x00\x00\x00X", 10));
  EXPECT_TRUE(client.wait_for_close());
  expect_still_serving();
}

TEST_F(Http2Wire, RefusesNewStreamsWhileTooManyHandlersOfResetStreamsStillRun) {
  H2Client client(server_.port());
  for (int i = 0; i < 100; ++i) {
    auto id = client.submit("GET", "/hold");
    ASSERT_TRUE(client.wait_for_status(id)) << "stream " << i;
    client.reset(id);
  }
  auto refused = client.submit("GET", "/hello");
  ASSERT_TRUE(client.wait(refused));
  EXPECT_EQ(client.stream(refused).close_code, static_cast<std::uint32_t>(NGHTTP2_REFUSED_STREAM));
}

TEST(Http2WireTimeouts, ClosesConnectionsWhoseClientGoesSilent) {
  ServeOptions options;
  options.client_timeout = std::chrono::milliseconds(100);
  TestServer server(make_test_handler(std::make_shared<Probe>()), options);

  H2Client idle(server.port());
  auto id = idle.submit("GET", "/hello");
  ASSERT_TRUE(idle.wait(id));
  EXPECT_EQ(idle.stream(id).status, 200);
  EXPECT_TRUE(idle.wait_for_close());

  // A body that stops coming.
  H2Client stalled(server.port());
  stalled.submit("POST", "/echo", "", false);
  EXPECT_TRUE(stalled.wait_for_close());
}

}  // namespace
}  // namespace lorvanta::http::testing
