// HTTP/1.1 as it arrives on the wire: fragments, pipelining, 100-continue,
// unread bodies, malformed requests, vanishing and silent clients.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "logging/log.hpp"
#include "raw_client.hpp"
#include "support/log_capture.hpp"
#include "test_handlers.hpp"
#include "test_server.hpp"

namespace lorvanta::http::testing {
namespace {

// Each test gets its own server built on make_test_handler and speaks to it with hand-written
// bytes through RawClient. probe_ is handed to the handler, so a test can read the outcomes the
// handler recorded.
class Http1Wire : public ::testing::Test {
 protected:
  // Opens a fresh connection and checks that a plain GET still gets its answer. This shows that a
  // failure ended only its own connection and not the server.
  void expect_still_serving() {
    RawClient client(server_.port());
    client.send("GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    auto response = client.read_response();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->result_int(), 200u);
    EXPECT_EQ(response->body(), "hello");
  }

  std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
  // Declared after probe_ because members are initialised in declaration order, so the handler
  // receives an already-made probe.
  TestServer server_{make_test_handler(probe_)};
};

// Every byte arrives alone, so each parsing step meets partial input. The chunk sizes 5 and 6
// match "hello" and " world". The ";ext=1" extension must be skipped, not read as body. The second
// request only starts after the first one's last chunk.
TEST_F(Http1Wire, ServesPipelinedRequestsArrivingOneByteAtATime) {
  RawClient client(server_.port());
  client.send_bytewise(
      "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n"
      "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // Answers come back in request order on the one connection.
  auto first = client.read_response();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->result_int(), 200u);
  EXPECT_EQ(first->body(), "hello world");
  auto second = client.read_response();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->body(), "hello");
}

// Repeated names, their case and empty values reach the handler as sent, in
// order; the fields of a chunked trailer do not join them.
TEST_F(Http1Wire, HandsTheHeadFieldsOnInOrderAndLeavesTheTrailerOut) {
  RawClient client(server_.port());
  client.send(
      "POST /fields HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Twice: one\r\nx-twice: two\r\nX-Empty:\r\n"
      "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-Trailer: late\r\n\r\n");
  auto response = client.read_response();
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->result_int(), 200u);
  // The /fields handler echoes each head field as a name=value line. X-Empty keeps its empty
  // value, both spellings of X-Twice stay separate and in order, and X-Trailer never appears.
  EXPECT_EQ(response->body(),
            "Host=127.0.0.1\nX-Twice=one\nx-twice=two\nX-Empty=\nTransfer-Encoding=chunked\n");
  expect_still_serving();
}

TEST_F(Http1Wire, SendsContinueWhenTheHandlerPullsTheBody) {
  RawClient client(server_.port());
  client.send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  // 25 bytes is exactly the interim status line plus its empty line. Reading no further leaves the
  // final answer for read_response.
  EXPECT_EQ(client.read_exact(25), "HTTP/1.1 100 Continue\r\n\r\n");
  client.send("hello");
  auto response = client.read_response();
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->result_int(), 200u);
  EXPECT_EQ(response->body(), "hello");
  // The body was read in full after the 100, so the connection can stay open for the request sent
  // next.
  EXPECT_TRUE(response->keep_alive());
  client.send("GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto next = client.read_response();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->body(), "hello");
}

// /hello answers without pulling the body, so no 100 is sent and the client never sends its 5
// bytes. The answer announces a close, and read_to_close checks that the server then ends the
// connection.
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
  // The first body is exactly 11 bytes ("hello world") and the second is one 3-byte chunk ("abc")
  // plus the last chunk. /hello reads neither, so the server must skip both to find the GET that
  // follows. All three answers say "hello".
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
  // 5,000,000 bytes are announced but only 10 are sent. The server still answers, but announces a
  // close instead of waiting to skip the rest.
  client.send("POST /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5000000\r\n\r\nsome of it");
  auto response = client.read_response();
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->body(), "hello");
  EXPECT_FALSE(response->keep_alive());
  EXPECT_TRUE(client.read_to_close().has_value());
}

TEST_F(Http1Wire, WritesStreamedAnswersAsChunksAndAbortedOnesWithoutTheLastChunk) {
  RawClient whole(server_.port());
  // n=2 yields two pieces of 8 bytes ("chunk 0\n"), so each chunk size line reads 8. The complete
  // answer ends with the zero-size chunk. The aborted one stops after its last data chunk and the
  // connection closes, which lets a client tell the two apart.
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

// Pieces ready at once go out joined, in one chunk with the head.
TEST_F(Http1Wire, JoinsReadyPiecesIntoOneChunkAndEndsOrAbortsAsTheSourceDoes) {
  // lines(from, to) builds the text the stream handlers yield for pieces from to to-1. chunk wraps
  // bytes in one chunk with its size in hex, for example 16 bytes become "10\r\n...\r\n".
  auto lines = [](int from, int to) {
    std::string out;
    for (int i = from; i < to; ++i) out += "chunk " + std::to_string(i) + "\n";
    return out;
  };
  auto chunk = [](const std::string& bytes) { return fmt::format("{:x}\r\n{}\r\n", bytes.size(), bytes); };
  struct Case {
    std::string request;
    std::string body;  // what follows the head
    bool keeps;        // the connection stays open for the next request
  };
  // Thirty lines are 10*8 + 20*9 = 260 bytes, expected as a single chunk of size 104 hex.
  const std::string many = chunk(lines(0, 30)) + "0\r\n\r\n";
  const std::vector<Case> cases = {
      {"GET /ready-stream?n=2 HTTP/1.1", chunk(lines(0, 2)) + "0\r\n\r\n", true},
      {"GET /ready-stream?n=0 HTTP/1.1", "0\r\n\r\n", true},
      {"GET /ready-stream?n=30 HTTP/1.1", many, true},
      {"GET /ready-abort HTTP/1.1", chunk(lines(0, 2)), false},
      {"GET /ready-stream?n=2 HTTP/1.0", lines(0, 2), false},
      {"GET /ready-abort HTTP/1.0", lines(0, 2), false},
  };
  // Rows that keep the connection are checked through a following request. Rows that close are
  // read to the end. The HTTP/1.0 rows get the raw bytes with no chunk framing, ended by the
  // close. The aborted 1.1 row lacks the zero-size chunk.
  for (const Case& c : cases) {
    RawClient client(server_.port());
    client.send(c.request + "\r\nHost: 127.0.0.1\r\n\r\n");
    if (!c.keeps) {
      auto all = client.read_to_close();
      ASSERT_TRUE(all.has_value()) << c.request;
      // Everything after the head's empty line is the body of the answer.
      const std::size_t head_end = all->find("\r\n\r\n");
      ASSERT_NE(head_end, std::string::npos) << c.request;
      EXPECT_EQ(all->substr(head_end + 4), c.body) << c.request;
      continue;
    }
    // The answer ends where its last chunk ends: the next one follows on the same connection.
    client.send("GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    auto all = client.read_to_close();
    ASSERT_TRUE(all.has_value()) << c.request;
    const std::size_t head_end = all->find("\r\n\r\n");
    // The next answer's status line marks where this body ends. The substring from head_end + 4 of
    // length next - head_end - 4 is exactly the body between the two heads.
    const std::size_t next = all->find("HTTP/1.1 200 OK", head_end);
    ASSERT_NE(next, std::string::npos) << c.request;
    EXPECT_EQ(all->substr(head_end + 4, next - head_end - 4), c.body) << c.request;
    // The final /hello asked for a close, so the whole stream ends with its body.
    EXPECT_TRUE(all->ends_with("\r\n\r\nhello")) << c.request;
  }
  expect_still_serving();
}

// Each row runs on its own connection and must be answered, marked not kept alive, and then
// closed, while a fresh connection is still served.
TEST_F(Http1Wire, RefusesMalformedRequestsAndClosesThatConnectionOnly) {
  struct Case {
    std::string name;
    std::string bytes;
    unsigned status;
  };
  // nul_in_header is built with an explicit length of 29, so the NUL and the bytes after it stay
  // in the string. The 200 KiB path must get 431 rather than 400.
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
  // The bad_chunk_size row reaches the handler, and the probe records that handler's failed body
  // read.
  EXPECT_TRUE(probe_->next_outcome()->starts_with("error "));
}

TEST_F(Http1Wire, AClientVanishingMidBodyFailsTheBodyForTheHandler) {
  {
    RawClient client(server_.port());
    // 1000 bytes are announced, the 10 in "only ten b" are sent, and then the client closes. The
    // handler must see its read fail rather than a short body.
    client.send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\nonly ten b");
    client.close();
  }
  auto outcome = probe_->next_outcome();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->starts_with("error ")) << *outcome;
  expect_still_serving();
}

// Beast's field container holds a name or value of at most 65,533 bytes; one
// byte more must be refused like any other oversized header, not fail the process.
// The field count bounds a trailer as it bounds the head.
TEST_F(Http1Wire, RefusesOversizedFieldsInTheHeadAndTheTrailerAndKeepsServing) {
  struct Case {
    std::string name;
    std::string field;  // "name: value" without the line end
    bool trailer;
    bool accepted;
  };
  // name_of(n) gives a field name of exactly n bytes ("X-" plus n-2 letters). value_of(n) gives a
  // value of n bytes. fields(n) joins n small fields with CRLF, with no trailing line end, since
  // the send adds it.
  auto name_of = [](std::size_t n) { return "X-" + std::string(n - 2, 'n') + ": v"; };
  auto value_of = [](std::size_t n) { return "X-Big: " + std::string(n, 'v'); };
  auto fields = [](std::size_t n) {
    std::string out = "X-0: v";
    for (std::size_t i = 1; i < n; ++i) out += "\r\nX-" + std::to_string(i) + ": v";
    return out;
  };
  const std::vector<Case> cases = {
      {"name_65533", name_of(65533), false, true},
      {"name_65534", name_of(65534), false, false},
      {"name_70000", name_of(70000), false, false},
      {"value_65533", value_of(65533), false, true},
      {"value_65534", value_of(65534), false, false},
      {"value_70000", value_of(70000), false, false},
      {"trailer_name_65533", name_of(65533), true, true},
      {"trailer_name_65534", name_of(65534), true, false},
      {"trailer_name_70000", name_of(70000), true, false},
      {"trailer_value_65533", value_of(65533), true, true},
      {"trailer_value_65534", value_of(65534), true, false},
      {"trailer_value_70000", value_of(70000), true, false},
      {"trailer_of_100_fields", fields(100), true, true},
      {"trailer_of_200_fields", fields(200), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server_.port());
    // A trailer goes after the zero-size chunk line. A head field goes right after Host.
    if (c.trailer) {
      client.send(
          "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n" +
          c.field + "\r\n\r\n");
    } else {
      client.send("GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.field + "\r\n\r\n");
    }
    auto response = client.read_response();
    ASSERT_TRUE(response.has_value());
    if (c.accepted) {
      EXPECT_EQ(response->result_int(), 200u);
      EXPECT_EQ(response->body(), "hello");
      EXPECT_TRUE(response->keep_alive());
    } else {
      // A trailer arrives while the handler reads the body: it sees the body fail.
      EXPECT_EQ(response->result_int(), c.trailer ? 400u : 431u);
      EXPECT_FALSE(response->keep_alive());
      EXPECT_TRUE(client.read_to_close().has_value());
    }
    expect_still_serving();
  }
}

// Only a single "chunked" coding tells where a request body ends. Any other
// Transfer-Encoding leaves the length unknown: the request is refused and the
// connection closed, so the bytes after the head are never read as a request.
TEST_F(Http1Wire, RefusesTransferCodingsItCannotFrameAndNeverServesWhatFollows) {
  struct Case {
    std::string name;
    std::string fields;  // framing lines of the head, each ending in CRLF
    std::string version = "HTTP/1.1";
  };
  const std::vector<Case> cases = {
      {"gzip", "Transfer-Encoding: gzip\r\n"},
      {"identity", "Transfer-Encoding: identity\r\n"},
      {"xchunked", "Transfer-Encoding: xchunked\r\n"},
      {"chunked_then_gzip", "Transfer-Encoding: chunked, gzip\r\n"},
      {"gzip_then_chunked", "Transfer-Encoding: gzip, chunked\r\n"},
      {"chunked_twice", "Transfer-Encoding: chunked, chunked\r\n"},
      {"empty", "Transfer-Encoding: \r\n"},
      {"chunked_in_two_lines", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"},
      {"gzip_line_then_chunked_line", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"},
      {"chunked_line_then_gzip_line", "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n"},
      {"chunked_then_content_length", "Transfer-Encoding: chunked\r\nContent-Length: 40\r\n"},
      {"content_length_then_chunked", "Content-Length: 40\r\nTransfer-Encoding: chunked\r\n"},
      {"gzip_then_content_length", "Transfer-Encoding: gzip\r\nContent-Length: 40\r\n"},
      {"chunked_in_http10", "Transfer-Encoding: chunked\r\n", "HTTP/1.0"},
  };
  // A complete request placed right after the refused head. If the server read it as a request,
  // rest would hold a second answer; an empty rest shows it was never parsed.
  const std::string hidden = "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server_.port());
    client.send("POST /hello " + c.version + "\r\nHost: 127.0.0.1\r\n" + c.fields + "\r\n" + hidden);
    auto response = client.read_response();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->result_int(), 400u);
    EXPECT_FALSE(response->keep_alive());
    auto rest = client.read_to_close();
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(*rest, "");
    expect_still_serving();
  }
}

TEST_F(Http1Wire, ReadsASingleChunkedCodingInAnyCaseAndSpacing) {
  // Case and the spaces or tab around the coding are ignored. The pipelined GET answered second
  // shows the body was found to end at its zero-size chunk.
  for (std::string coding : {"chunked", "CHUNKED", " Chunked\t"}) {
    SCOPED_TRACE(coding);
    RawClient client(server_.port());
    client.send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: " + coding +
                "\r\n\r\n5\r\nhello\r\n0\r\n\r\nGET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    for (int i = 0; i < 2; ++i) {
      auto response = client.read_response();
      ASSERT_TRUE(response.has_value()) << "answer " << i;
      EXPECT_EQ(response->result_int(), 200u);
      EXPECT_EQ(response->body(), "hello");
    }
  }
}

TEST_F(Http1Wire, AFailureWhileServingEndsThatConnectionOnly) {
  struct Case {
    std::string name;
    std::string path;
    std::string ending;  // the last bytes the client receives before the close
  };
  // /throw-midway sends one 6-byte chunk ("first\n") and then fails, so no zero-size chunk
  // follows. /drop fails before anything is sent, so its expected ending is empty.
  const std::vector<Case> cases = {
      {"stream_throws", "/throw-midway", "\r\n\r\n6\r\nfirst\n\r\n"},
      {"completion_throws", "/drop", ""},
  };
  auto& log = lorvanta::testing::LogCapture::get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the capture so that only this case's log lines are checked.
    log.take_lines();
    RawClient client(server_.port());
    client.send("GET " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    auto received = client.read_to_close();
    ASSERT_TRUE(received.has_value());
    EXPECT_TRUE(received->ends_with(c.ending)) << *received;
    // Logged before the connection closes, naming the client's address.
    auto lines = log.take_messages(log::Level::error, "lorvanta::server");
    EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
      return line.find("(peer=127.0.0.1:") != std::string::npos;
    })) << ::testing::PrintToString(lines);
    expect_still_serving();
  }
}

// Three clients each expect the server to close on them: one stops mid-head, one goes quiet after
// its answer, and one never sends a byte.
TEST(Http1WireTimeouts, ClosesConnectionsWhoseClientGoesSilent) {
  // Long enough that a client on a busy machine still gets its request in
  // before the limit: the idle client's answer must come first.
  ServeOptions options;
  options.client_timeout = std::chrono::seconds(2);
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
