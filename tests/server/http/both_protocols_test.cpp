// The same exchanges over HTTP/1.1 and HTTP/2, through a real client.

#include <gtest/gtest.h>

#include "h2_client.hpp"
#include "support/http_test_client.hpp"
#include "test_handlers.hpp"
#include "test_server.hpp"

namespace lorvanta::http::testing {
namespace {

using lorvanta::testing::HttpAnswer;
using lorvanta::testing::HttpCall;
using lorvanta::testing::HttpTestClient;
using lorvanta::testing::kBothProtocols;
using lorvanta::testing::Protocol;

// Plain GET with no headers or body; the test handler answers it with "hello".
const HttpCall kHello{"GET", "/hello", {}, {}, {}};

class BothProtocols : public ::testing::TestWithParam<Protocol> {
 protected:
  // curl (7.88) cannot reuse an HTTP/2 prior-knowledge connection: a fresh one each time.
  HttpAnswer call(const HttpCall& c) {
    // HTTP/2 goes through a new connection for each call, while HTTP/1.1 goes through client_,
    // which keeps its connection between calls.
    if (GetParam() == Protocol::http2) return lorvanta::testing::http_call(GetParam(), server_.port(), c);
    return client_.call(GetParam(), server_.port(), c);
  }
  // Uses a new connection, so it shows the server still accepts and serves after an earlier
  // request failed or was cut off.
  void expect_still_serving() {
    HttpAnswer reply = lorvanta::testing::http_call(GetParam(), server_.port(), kHello);
    EXPECT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "hello");
  }

  // Shared with the handler, which records each request's outcome for next_outcome() to read in
  // order.
  std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
  // Members initialise in declaration order, so probe_ must stay above server_, or the handler
  // would receive an empty pointer.
  TestServer server_{make_test_handler(probe_)};
  HttpTestClient client_;
};

INSTANTIATE_TEST_SUITE_P(Transport, BothProtocols, ::testing::ValuesIn(kBothProtocols),
                         lorvanta::testing::ProtocolRowName());

// Checks connection reuse. HTTP/2 sends three streams on one H2Client connection, because the curl
// path cannot reuse one. HTTP/1.1 expects the first call to open a connection and the next two to
// open none.
TEST_P(BothProtocols, KeepsTheConnectionForFurtherRequests) {
  if (GetParam() == Protocol::http2) {
    H2Client client(server_.port());
    for (int i = 0; i < 3; ++i) {
      auto id = client.submit("GET", "/hello");
      ASSERT_TRUE(client.wait(id)) << "request " << i;
      EXPECT_EQ(client.stream(id).status, 200);
      EXPECT_EQ(client.stream(id).body, "hello");
    }
    return;
  }
  for (int i = 0; i < 3; ++i) {
    HttpAnswer reply = client_.call(GetParam(), server_.port(), kHello);
    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "hello");
    EXPECT_TRUE(reply.has_header("content-type: text/plain; charset=utf-8"));
    EXPECT_EQ(reply.new_connections, i == 0 ? 1 : 0) << "request " << i;
  }
}

struct EchoCase {
  std::string name;
  HttpCall call;
  std::size_t size;
};

// Deterministic filler whose i / 251 term shifts the letter sequence every 251 bytes. For example,
// byte 0 is 'a', byte 1 is 'h' and byte 251 is 'q', so bytes moved by a multiple of 26 would still
// mismatch.
std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

// The six rows cover a fixed-length body, an empty body, no body, 300 KiB streamed in 1000-byte
// reads, an Expect: 100-continue body and a 1.5 MiB PUT with a query.
TEST_P(BothProtocols, HandsTheRequestBodyToTheHandlerAsItArrives) {
  const std::vector<EchoCase> cases = {
      {"fixed_length", {"POST", "/echo", {}, pattern(10), {}}, 10},
      {"empty", {"POST", "/echo", {}, std::string(), {}}, 0},
      {"no_body", {"GET", "/echo", {}, {}, {}}, 0},
      {"in_pieces_beyond_one_flow_window", {"POST", "/echo", {}, {}, pattern(300 * 1024)}, 300 * 1024},
      {"expect_continue", {"POST", "/echo", {"Expect: 100-continue"}, pattern(5000), {}}, 5000},
      {"large_fixed_length", {"PUT", "/echo?a=1", {}, pattern(1536 * 1024), {}}, 1536 * 1024},
  };
  for (const EchoCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpAnswer reply = call(c.call);
    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.size(), c.size);
    // Compared through EXPECT_TRUE so a mismatch does not print megabytes of body text.
    EXPECT_TRUE(reply.body == pattern(c.size));
    // The client lowercases whole header lines, values included, so the expected method value is
    // lowercased too.
    EXPECT_TRUE(reply.has_header("x-method: " + [&] {
      std::string m = c.call.method;
      for (char& ch : m) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return m;
    }()));
    // The handler reports "end " plus the number of body bytes it received, which is 0 for both
    // the empty and the absent body.
    EXPECT_EQ(probe_->next_outcome(), "end " + std::to_string(c.size));
  }
  // The query string reaches the handler unchanged, including the second parameter after '&'.
  HttpAnswer query = call({"GET", "/echo?a=1&b=2", {}, {}, {}});
  EXPECT_TRUE(query.has_header("x-query: a=1&b=2"));
}

// Pulled one at a time, or all ready at once (and then joined).
TEST_P(BothProtocols, StreamsTheAnswerChunkByChunk) {
  // /stream yields its pieces one at a time and /ready-stream has them all ready at once. n=0 must
  // still answer 200 with stream headers and an empty body.
  for (const char* path : {"/stream?n=50", "/ready-stream?n=50", "/ready-stream?n=0"}) {
    SCOPED_TRACE(path);
    HttpAnswer reply = call({"GET", path, {}, {}, {}});
    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, 200);
    std::string expected;
    for (int i = 0; i < (std::string_view(path).ends_with("=0") ? 0 : 50); ++i)
      expected += "chunk " + std::to_string(i) + "\n";
    EXPECT_EQ(reply.body, expected);
    EXPECT_TRUE(reply.has_header("content-type: text/event-stream"));
    // Only HTTP/1.1 uses chunked transfer encoding, since HTTP/2 frames the body itself. Neither
    // protocol may send a content-length for a stream.
    if (GetParam() == Protocol::http1) {
      EXPECT_TRUE(reply.has_header("transfer-encoding: chunked"));
    }
    EXPECT_FALSE(reply.has_header("content-length"));
  }
}

TEST_P(BothProtocols, AnAbortedStreamEndsTheAnswerAsFailed) {
  for (const char* path : {"/abort", "/ready-abort"}) {
    SCOPED_TRACE(path);
    HttpAnswer reply = call({"GET", path, {}, {}, {}});
    EXPECT_NE(reply.code, CURLE_OK);
    // The failed answer may be cut anywhere, so the body only has to be a prefix, possibly empty,
    // of the first two chunks.
    EXPECT_TRUE(std::string("chunk 0\nchunk 1\n").starts_with(reply.body)) << reply.body;
  }
  expect_still_serving();
}

// The failure must stay within the one request; expect_still_serving then checks that a new
// connection is still served.
TEST_P(BothProtocols, AThrowingHandlerEndsOnlyItsOwnRequest) {
  HttpAnswer reply = call({"GET", "/throw", {}, {}, {}});
  EXPECT_NE(reply.code, CURLE_OK);
  expect_still_serving();
}

TEST_P(BothProtocols, HeadAnswersCarryTheLengthButNoBody) {
  HttpAnswer reply = call({"HEAD", "/hello", {}, {}, {}});
  ASSERT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.status, 200);
  // The HEAD answer carries the length of "hello", 5, but no body.
  EXPECT_TRUE(reply.has_header("content-length: 5"));
  EXPECT_EQ(reply.body, "");
}

struct HeaderCase {
  std::string name;
  std::size_t count;
  std::size_t value_bytes;
  bool accepted;
};

// The accepted rows send about 60 KiB of headers in total (100 × 600 bytes, or one 60 KiB value).
// The refused rows send 200 headers, 150 KiB in total, or a single 200 KiB value.
TEST_P(BothProtocols, BoundsTheRequestHeaders) {
  const std::vector<HeaderCase> cases = {
      {"100_headers_of_600_bytes", 100, 600, true},
      {"one_header_of_60_KiB", 1, 60 * 1024, true},
      {"200_headers", 200, 10, false},
      {"headers_of_150_KiB", 150, 1024, false},
      {"one_header_of_200_KiB", 1, 200 * 1024, false},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpCall request{"GET", "/headers", {}, {}, {}};
    for (std::size_t i = 0; i < c.count; ++i)
      request.headers.push_back("x-h" + std::to_string(i) + ": " + std::string(c.value_bytes, 'v'));
    // Uses a new connection for every row, so a connection closed after one refusal cannot affect
    // the next row.
    HttpAnswer reply = lorvanta::testing::http_call(GetParam(), server_.port(), request);
    if (c.accepted) {
      ASSERT_EQ(reply.code, CURLE_OK);
      EXPECT_EQ(reply.status, 200);
      // The handler answers with how many headers it saw. That number can exceed count because the
      // client adds headers of its own.
      EXPECT_GE(std::stoul(reply.body), c.count);
    } else {
      // A clean refusal, or the connection closed.
      EXPECT_TRUE(reply.status == 431 || reply.code != CURLE_OK) << reply.status;
    }
    expect_still_serving();
  }
}

}  // namespace
}  // namespace lorvanta::http::testing
