// HTTP/1.1 as it arrives on the wire: fragments, pipelining, 100-continue,
// unread bodies, malformed requests, vanishing and silent clients.

#include <gtest/gtest.h>

#include "raw_client.hpp"
#include "test_handlers.hpp"
#include "test_server.hpp"

namespace lorvanta::http::testing {
namespace {

class Http1Wire : public ::testing::Test {
 protected:
  void expect_still_serving() {
    RawClient client(server_.port());
    client.send("GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    auto response = client.read_response();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->result_int(), 200u);
    EXPECT_EQ(response->body(), "hello");
  }

  std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
  TestServer server_{make_test_handler(probe_)};
};

TEST_F(Http1Wire, ServesPipelinedRequestsArrivingOneByteAtATime) {
  RawClient client(server_.port());
  client.send_bytewise(
      "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n"
      "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto first = client.read_response();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->result_int(), 200u);
  EXPECT_EQ(first->body(), "hello world");
  auto second = client.read_response();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->body(), "hello");
}

TEST_F(Http1Wire, SendsContinueWhenTheHandlerPullsTheBody) {
  RawClient client(server_.port());
  client.send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  EXPECT_EQ(client.read_exact(25), "HTTP/1.1 100 Continue\r\n\r\n");
  client.send("hello");
  auto response = client.read_response();
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->result_int(), 200u);
  EXPECT_EQ(response->body(), "hello");
  EXPECT_TRUE(response->keep_alive());
  client.send("GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto next = client.read_response();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->body(), "hello");
}

TEST_F(Http1Wire, AnswersWithoutContinueAndClosesWhenTheBodyIsNotWanted) {
  RawClient client(server_.port());
  client.send("POST /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  auto response = client.read_response();
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->result_int(), 200u);
  EXPECT_EQ(response->body(), "hello");
  EXPECT_FALSE(response->keep_alive());
  EXPECT_TRUE(client.read_to_close().has_value());
}

TEST_F(Http1Wire, DropsAnUnreadBodyAndKeepsTheConnection) {
  RawClient client(server_.port());
  client.send(
      "POST /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 11\r\n\r\nhello world"
      "POST /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
      "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  for (int i = 0; i < 3; ++i) {
    auto response = client.read_response();
    ASSERT_TRUE(response.has_value()) << "answer " << i;
    EXPECT_EQ(response->body(), "hello");
  }
}

TEST_F(Http1Wire, AnnouncesTheCloseWhenTooMuchUnreadBodyIsLeft) {
  RawClient client(server_.port());
  client.send("POST /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5000000\r\n\r\nsome of it");
  auto response = client.read_response();
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->body(), "hello");
  EXPECT_FALSE(response->keep_alive());
  EXPECT_TRUE(client.read_to_close().has_value());
}

TEST_F(Http1Wire, WritesStreamedAnswersAsChunksAndAbortedOnesWithoutTheLastChunk) {
  RawClient whole(server_.port());
  whole.send("GET /stream?n=2 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  auto complete = whole.read_to_close();
  ASSERT_TRUE(complete.has_value());
  EXPECT_TRUE(complete->ends_with("\r\n\r\n8\r\nchunk 0\n\r\n8\r\nchunk 1\n\r\n0\r\n\r\n")) << *complete;

  RawClient aborted(server_.port());
  aborted.send("GET /abort HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto partial = aborted.read_to_close();
  ASSERT_TRUE(partial.has_value());
  EXPECT_TRUE(partial->ends_with("\r\n\r\n8\r\nchunk 0\n\r\n8\r\nchunk 1\n\r\n")) << *partial;
  expect_still_serving();
}

TEST_F(Http1Wire, RefusesMalformedRequestsAndClosesThatConnectionOnly) {
  struct Case {
    std::string name;
    std::string bytes;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"not_http", "HELLO THERE\r\n\r\n", 400},
      {"unknown_version", "GET / HTTP/7.3\r\nHost: x\r\n\r\n", 400},
      {"header_without_colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", 400},
      {"nul_in_header", std::string("GET / HTTP/1.1\r\nHost: a\0b\r\n\r\n", 29), 400},
      {"two_content_lengths",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
      {"bad_content_length", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n", 400},
      {"request_line_beyond_limit", "GET /" + std::string(200 * 1024, 'a') + " HTTP/1.1\r\n\r\n", 431},
      // The body breaks after the handler has started: the handler sees the failure.
      {"bad_chunk_size", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server_.port());
    client.send(c.bytes);
    auto response = client.read_response();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->result_int(), c.status);
    EXPECT_FALSE(response->keep_alive());
    EXPECT_TRUE(client.read_to_close().has_value());
    expect_still_serving();
  }
  EXPECT_TRUE(probe_->next_outcome()->starts_with("error "));
}

TEST_F(Http1Wire, AClientVanishingMidBodyFailsTheBodyForTheHandler) {
  {
    RawClient client(server_.port());
    client.send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\nonly ten b");
    client.close();
  }
  auto outcome = probe_->next_outcome();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->starts_with("error ")) << *outcome;
  expect_still_serving();
}

TEST(Http1WireTimeouts, ClosesConnectionsWhoseClientGoesSilent) {
  ServeOptions options;
  options.client_timeout = std::chrono::milliseconds(100);
  TestServer server(make_test_handler(std::make_shared<Probe>()), options);

  RawClient half_header(server.port());
  half_header.send("GET /hello HTTP/1.1\r\nHost: 12");
  EXPECT_TRUE(half_header.read_to_close().has_value());

  RawClient idle(server.port());
  idle.send("GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto response = idle.read_response();
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->body(), "hello");
  EXPECT_TRUE(idle.read_to_close().has_value());

  RawClient nothing(server.port());
  EXPECT_TRUE(nothing.read_to_close().has_value());
}

}  // namespace
}  // namespace lorvanta::http::testing
