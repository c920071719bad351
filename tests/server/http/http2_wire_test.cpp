// HTTP/2 streams: concurrency, resets, unfinished bodies, flow-control credit
// for bodies nobody reads, and frames that break the protocol.

#include <gtest/gtest.h>

#include "h2_client.hpp"
#include "h2_frame_client.hpp"
#include "support/row_printer.hpp"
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

// Pieces ready at once leave in one DATA frame, which carries END_STREAM when
// the end is among them; an answer pulled piece by piece ends with an empty frame.
TEST_F(Http2Wire, HandsReadyPiecesOverTogetherAndEndsTheStreamWithTheirFrame) {
  struct Case {
    const char* path;
    std::size_t data_frames;
    bool ended_by_empty_data;
  };
  FrameClient client(server_.port());
  for (const Case& c : {Case{"/ready-stream?n=3", 1, false}, Case{"/ready-stream?n=0", 1, true},
                        Case{"/stream?n=3", 4, true}}) {
    SCOPED_TRACE(c.path);
    auto id = client.send(FrameClient::request_block("GET", c.path));
    ASSERT_TRUE(client.wait(id));
    EXPECT_EQ(client.stream(id).status, 200);
    EXPECT_FALSE(client.stream(id).reset_code.has_value());
    std::string expected;
    for (int i = 0; i < (std::string_view(c.path).ends_with("=0") ? 0 : 3); ++i)
      expected += "chunk " + std::to_string(i) + "\n";
    EXPECT_EQ(client.stream(id).body, expected);
    EXPECT_EQ(client.stream(id).data_frames, c.data_frames);
    EXPECT_EQ(client.stream(id).ended_by_empty_data, c.ended_by_empty_data);
  }
  auto aborted = client.send(FrameClient::request_block("GET", "/ready-abort"));
  ASSERT_TRUE(client.wait(aborted));
  EXPECT_EQ(client.stream(aborted).body, "chunk 0\nchunk 1\n");
  EXPECT_EQ(client.stream(aborted).reset_code, static_cast<std::uint32_t>(NGHTTP2_INTERNAL_ERROR));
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

// The first stream's handler answers only once the second arrives, which is
// sent after the first has filled its stream window: the rest of its body
// goes out only on the credit that dropping the unread part returns.
TEST_F(Http2Wire, ABodyNobodyReadsPastAFullStreamWindowDoesNotStallTheConnection) {
  constexpr std::size_t kStreamWindow = 256 * 1024;
  H2Client client(server_.port());
  auto first = client.submit("POST", "/gate?n=2", std::string(700 * 1024, 'x'));
  ASSERT_TRUE(client.wait_for_upload(first, kStreamWindow));
  auto second = client.submit("GET", "/gate?n=2");
  ASSERT_TRUE(client.wait(second));
  EXPECT_EQ(client.stream(second).body, "together");
  ASSERT_TRUE(client.wait(first));
  EXPECT_EQ(client.stream(first).status, 200);
  EXPECT_EQ(client.stream(first).body, "together");
  EXPECT_EQ(client.stream(first).sent, 700u * 1024);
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
  // Each answer's source holds on after its first chunk, past the reset.
  FrameClient client(server_.port());
  for (int i = 0; i < 100; ++i) {
    auto id = client.send(FrameClient::request_block("GET", "/hold"));
    ASSERT_TRUE(client.wait_for_body(id)) << "stream " << i;
    client.reset(id);
  }
  auto refused = client.send(FrameClient::request_block("GET", "/hello"));
  ASSERT_TRUE(client.wait(refused));
  EXPECT_EQ(client.stream(refused).reset_code, static_cast<std::uint32_t>(NGHTTP2_REFUSED_STREAM));
}

TEST_F(Http2Wire, RefusesAStreamBeyondTheAdvertisedLimitAndAnswersTheOthers) {
  FrameClient client(server_.port());
  ASSERT_EQ(client.setting(NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS), 100u);
  // The first hundred answer only once all of them wait in the handler at once;
  // the client's acknowledgement of the limit goes out before them.
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 100; ++i) ids.push_back(client.queue(FrameClient::request_block("GET", "/gate?n=100")));
  const std::int32_t surplus = client.queue(FrameClient::request_block("GET", "/hello"));
  client.flush();
  ASSERT_TRUE(client.wait(surplus));
  EXPECT_EQ(client.stream(surplus).reset_code, static_cast<std::uint32_t>(NGHTTP2_REFUSED_STREAM));
  EXPECT_EQ(client.stream(surplus).status, 0);
  for (std::int32_t id : ids) {
    ASSERT_TRUE(client.wait(id)) << "stream " << id << ", GOAWAY " << client.goaway().value_or(0);
    EXPECT_EQ(client.stream(id).status, 200);
    EXPECT_EQ(client.stream(id).body, "together");
  }
  // The connection goes on, and its freed streams take new requests.
  auto again = client.send(FrameClient::request_block("GET", "/hello"));
  ASSERT_TRUE(client.wait(again));
  EXPECT_EQ(client.stream(again).status, 200);
  EXPECT_FALSE(client.goaway().has_value());
  // No other reset followed the refusal.
  EXPECT_EQ(client.stream(surplus).reset_code, static_cast<std::uint32_t>(NGHTTP2_REFUSED_STREAM));
}

// Streams count while open, also once answered: these are answered at once
// but their requests' bodies never end.
TEST_F(Http2Wire, CountsAnsweredStreamsWhoseRequestsGoOn) {
  FrameClient client(server_.port());
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 100; ++i)
    ids.push_back(client.send(FrameClient::request_block("POST", "/hello"), false));
  for (std::int32_t id : ids) {
    ASSERT_TRUE(client.wait_for_status(id)) << "stream " << id;
    EXPECT_EQ(client.stream(id).status, 200);
  }
  auto surplus = client.send(FrameClient::request_block("GET", "/hello"));
  ASSERT_TRUE(client.wait(surplus));
  EXPECT_EQ(client.stream(surplus).reset_code, static_cast<std::uint32_t>(NGHTTP2_REFUSED_STREAM));
  // One request ends, which frees its stream for the next.
  client.end_stream(ids.front());
  ASSERT_TRUE(client.wait(ids.front()));
  auto next = client.send(FrameClient::request_block("GET", "/hello"));
  ASSERT_TRUE(client.wait(next));
  EXPECT_EQ(client.stream(next).status, 200);
  EXPECT_FALSE(client.goaway().has_value());
}

struct OversizedBlock {
  std::string name;
  std::string block;
};
void PrintTo(const OversizedBlock& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class Http2OversizedHeaders : public Http2Wire, public ::testing::WithParamInterface<OversizedBlock> {};

// Each block is answered 431 (a reset after it may only be NO_ERROR: "stop
// sending"), and the connection it came on serves the next request, so both
// ends' header tables still agree after the skipped rest of the block.
TEST_P(Http2OversizedHeaders, AreAnswered431AndTheConnectionGoesOn) {
  FrameClient client(server_.port());
  auto id = client.send(GetParam().block);
  ASSERT_TRUE(client.wait(id)) << "GOAWAY " << client.goaway().value_or(0);
  EXPECT_EQ(client.stream(id).status, 431) << "reset " << client.stream(id).reset_code.value_or(0);
  auto next = client.send(FrameClient::request_block("GET", "/hello", {{"x-after", "1"}}));
  ASSERT_TRUE(client.wait(next));
  EXPECT_EQ(client.stream(next).status, 200);
  EXPECT_EQ(client.stream(next).body, "hello");
  EXPECT_EQ(client.stream(id).reset_code.value_or(NGHTTP2_NO_ERROR),
            static_cast<std::uint32_t>(NGHTTP2_NO_ERROR));
  EXPECT_FALSE(client.goaway().has_value());
}

HeaderList many_fields(std::size_t count, std::size_t value_bytes) {
  HeaderList headers;
  for (std::size_t i = 0; i < count; ++i)
    headers.emplace_back("x-h" + std::to_string(i), std::string(value_bytes, 'v'));
  return headers;
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, Http2OversizedHeaders,
    ::testing::Values(
        OversizedBlock{"too_many_fields", FrameClient::request_block("GET", "/headers", many_fields(200, 4))},
        OversizedBlock{"two_fields_of_60_KiB",
                       FrameClient::request_block("GET", "/headers", many_fields(2, 60 * 1024))},
        // About 20 KB on the wire, 64 MB once decoded.
        OversizedBlock{"compression_bomb", FrameClient::bomb_block("GET", "/headers", 4000, 16384)},
        OversizedBlock{"bomb_in_a_post", FrameClient::bomb_block("POST", "/echo", 4000, 16384)},
        // A field name in capitals breaks the protocol (a stream error), but
        // nothing past the limits is looked at any more.
        OversizedBlock{"invalid_field_past_the_limits", FrameClient::request_block("GET", "/headers",
                                                                                   [] {
                                                                                     HeaderList headers =
                                                                                         many_fields(200, 4);
                                                                                     headers.emplace_back(
                                                                                         "X-Capital", "v");
                                                                                     return headers;
                                                                                   }())}),
    [](const auto& info) { return info.param.name; });

// Trailers count against the same limits; past them the request can no
// longer be answered 431 (its handler may have answered already), so the
// stream is reset, and the connection goes on.
TEST_F(Http2Wire, ResetsAStreamWhoseTrailersPassTheLimits) {
  FrameClient client(server_.port());
  auto id = client.send(FrameClient::request_block("POST", "/echo"), false);
  client.send_data(id, "body", false);
  client.send_trailers(id, FrameClient::bomb_fields(4000, 16384));
  ASSERT_TRUE(client.wait(id)) << "GOAWAY " << client.goaway().value_or(0);
  EXPECT_EQ(client.stream(id).reset_code, static_cast<std::uint32_t>(NGHTTP2_INTERNAL_ERROR));
  auto outcome = probe_->next_outcome();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->starts_with("error ")) << *outcome;
  auto next = client.send(FrameClient::request_block("GET", "/hello"));
  ASSERT_TRUE(client.wait(next));
  EXPECT_EQ(client.stream(next).status, 200);
}

TEST(Http2WireTimeouts, ClosesConnectionsWhoseClientGoesSilent) {
  // Long enough that a client on a busy machine still gets its request in
  // before the limit: the idle client's answer must come first.
  ServeOptions options;
  options.client_timeout = std::chrono::seconds(2);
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
