// Answers as the roads see them: heads, headers, bodies whole and streamed, and
// what the client puts on the wire.

#include <gmock/gmock.h>

#include "client/client_fixture.hpp"
#include "support/header_pairs.hpp"

namespace lorvanta::client::testing {
namespace {

using lorvanta::testing::header_pairs;
using ::testing::ElementsAre;
using ::testing::Pair;

// Adds nothing to ClientTest. Tests using it choose where transfers run through make_client, which
// defaults to TransferPlacement::by_pool().
class AnswerTest : public ClientTest {};

// Each test runs once per row of kPlacements. The call runs on worker 0, and placed_client() puts
// the transfer on worker 0 or on worker 1.
class PlacedAnswerTest : public PlacedTest {};

// Checks both directions. The answer's headers come back in wire order, with content-length
// matching the 8-byte body. On the wire, host and accept come first, then the caller's headers in
// the order added, then content-length for the 13-byte body.
TEST_P(PlacedAnswerTest, FetchesAWholeAnswerAndSendsOnlyTheCallersHeaders) {
  MockUpstream upstream;
  upstream.push(MockUpstream::reply(201, R"({"id":1})", "content-type: application/json\r\n"));
  auto client = placed_client();
  OutgoingRequest request = post(upstream.url(), R"({"model":"m"})");
  request.headers.add("authorization", "Bearer sk-1");
  // An empty value must still go out as a header with an empty value, as the last expectation
  // shows.
  request.headers.add("x-empty", "");

  auto fetched = run(client->fetch(std::move(request)));
  // The debug text is printed only when the call finished with an error. A call that did not
  // finish has already failed the test inside result().
  ASSERT_TRUE(fetched && fetched->has_value())
      << (fetched && !fetched->has_value() ? fetched->error().debug : "");
  EXPECT_EQ((*fetched)->status, 201u);
  EXPECT_THAT(header_pairs((*fetched)->headers),
              ElementsAre(Pair("content-length", "8"), Pair("content-type", "application/json")));
  ASSERT_TRUE((*fetched)->body.has_value());
  EXPECT_EQ(*(*fetched)->body, R"({"id":1})");

  const auto received = upstream.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].request_line, "POST /v1/chat/completions HTTP/1.1");
  EXPECT_EQ(received[0].body, R"({"model":"m"})");
  EXPECT_THAT(received[0].headers,
              ElementsAre(Pair("host", "127.0.0.1:" + std::to_string(upstream.port())), Pair("accept", "*/*"),
                          Pair("content-type", "application/json"), Pair("authorization", "Bearer sk-1"),
                          Pair("x-empty", ""), Pair("content-length", "13")));
}

// The first request carries 12 values of 300 bytes each. Each later transfer must carry only its
// own list, so nothing from a larger earlier header set may carry over into the next request.
TEST_F(AnswerTest, ARequestAfterALargerOneSendsOnlyItsOwnHeaders) {
  MockUpstream upstream;
  // on_engine(0) runs all three transfers one after another on the caller's own worker.
  auto client = make_client({}, {}, TransferPlacement::on_engine(0));
  OutgoingRequest first = post(upstream.url(), "1");
  // Each value is 300 copies of 'a' + i, so x-first-0 is all 'a' and x-first-11 is all 'l'.
  for (int i = 0; i < 12; ++i) first.headers.add("x-first-" + std::to_string(i), std::string(300, 'a' + i));
  OutgoingRequest second = post(upstream.url(), "2");
  second.headers.add("x-second", "");
  // Built without post(), so it has no content-type, and the third request's expected headers list
  // none.
  OutgoingRequest third;
  third.url = upstream.url();
  third.body = "3";
  third.headers.add("authorization", "Bearer sk-3");

  // Each request is moved out through its pointer and fetched before the next starts. The ASSERT
  // stops the test at the first failed call.
  for (OutgoingRequest* request : {&first, &second, &third}) {
    auto fetched = run(client->fetch(std::move(*request)));
    ASSERT_TRUE(fetched && fetched->has_value())
        << (fetched && !fetched->has_value() ? fetched->error().debug : "");
  }
  const auto received = upstream.received();
  ASSERT_EQ(received.size(), 3u);
  // 16 = host + accept + content-type + 12 x-first headers + content-length.
  EXPECT_EQ(received[0].headers.size(), 16u);
  // header() gives nullptr for an absent name. That is checked first, so a missing header fails
  // the comparison instead of dereferencing null.
  EXPECT_EQ(received[0].header("x-first-11") != nullptr ? *received[0].header("x-first-11") : "",
            std::string(300, 'l'));
  const std::string host = "127.0.0.1:" + std::to_string(upstream.port());
  EXPECT_THAT(received[1].headers,
              ElementsAre(Pair("host", host), Pair("accept", "*/*"), Pair("content-type", "application/json"),
                          Pair("x-second", ""), Pair("content-length", "1")));
  EXPECT_THAT(received[2].headers,
              ElementsAre(Pair("host", host), Pair("accept", "*/*"), Pair("authorization", "Bearer sk-3"),
                          Pair("content-length", "1")));
}

// The body is set but no content-type is given. The client must not supply content-type,
// user-agent or expect on its own.
TEST_P(PlacedAnswerTest, PostWithoutContentTypeGetsNoneAdded) {
  MockUpstream upstream;
  auto client = placed_client();
  OutgoingRequest request;
  request.url = upstream.url();
  request.body = "x";
  auto fetched = run(client->fetch(std::move(request)));
  ASSERT_TRUE(fetched && fetched->has_value());
  const auto received = upstream.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].header("content-type"), nullptr);
  EXPECT_EQ(received[0].header("user-agent"), nullptr);
  EXPECT_EQ(received[0].header("expect"), nullptr);
}

// libcurl would ask a body beyond 1 MiB to wait for a "100 Continue", which an
// upstream that never sends one answers with a second's stall.
TEST_F(AnswerTest, ALargeBodyGoesWithoutWaitingForAContinue) {
  MockUpstream upstream;
  auto client = make_client();
  // 2 MiB, twice the size named in the comment above, so the exchange would stall if expect were
  // still sent.
  const std::string body(2 * 1024 * 1024, 'b');
  auto fetched = run(client->fetch(post(upstream.url(), body)));
  ASSERT_TRUE(fetched && fetched->has_value())
      << (fetched && !fetched->has_value() ? fetched->error().debug : "");
  // With nothing pushed, the upstream answers with the body "ok", as the other default-reply test
  // also expects.
  EXPECT_EQ((*fetched)->body.value_or(""), "ok");
  const auto received = upstream.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].header("expect"), nullptr);
  ASSERT_NE(received[0].header("content-length"), nullptr);
  EXPECT_EQ(*received[0].header("content-length"), std::to_string(body.size()));
  // Compared with EXPECT_TRUE rather than EXPECT_EQ, so a mismatch prints a byte count instead of
  // two 2 MiB strings.
  EXPECT_TRUE(received[0].body == body) << "the upstream received " << received[0].body.size() << " bytes";
}

// The 103 head must be dropped, so status is 200 and link is absent. The two set-cookie lines must
// stay separate entries at their wire positions, not merged.
TEST_P(PlacedAnswerTest, SkipsInterimHeadsAndKeepsRepeatedHeadersInOrder) {
  MockUpstream upstream;
  upstream.push({MockUpstream::Write{"HTTP/1.1 103 Early Hints\r\nlink: </style.css>\r\n\r\n"},
                 MockUpstream::Write{"HTTP/1.1 200 OK\r\nset-cookie: a=1\r\nx-other: 2\r\nset-cookie: b=2\r\n"
                                     "content-length: 2\r\n\r\nhi"}});
  auto client = placed_client();
  auto fetched = run(client->fetch(post(upstream.url())));
  ASSERT_TRUE(fetched && fetched->has_value());
  EXPECT_EQ((*fetched)->status, 200u);
  EXPECT_THAT(header_pairs((*fetched)->headers),
              ElementsAre(Pair("set-cookie", "a=1"), Pair("x-other", "2"), Pair("set-cookie", "b=2"),
                          Pair("content-length", "2")));
  EXPECT_EQ((*fetched)->body.value_or(""), "hi");
}

// A failure of open() becomes the unexpected value. A failure while reading the body instead lands
// in PulledBody::error inside an expected that holds a value.
boost::asio::awaitable<std::expected<PulledBody, ClientError>> open_and_pull(
    std::shared_ptr<HttpClient> client, OutgoingRequest request) {
  auto answer = co_await client->open(std::move(request));
  if (!answer) co_return std::unexpected(answer.error());
  co_return co_await pull_all(*answer->body);
}

TEST_P(PlacedAnswerTest, StreamsChunksAsTheUpstreamSentThem) {
  MockUpstream upstream;
  // Each event goes out as its own chunk followed by a 30 ms pause, so each arrives in a separate
  // read. Requiring chunks == events then means the client hands on each chunk whole, neither
  // split nor merged.
  const std::vector<std::string> events = {"data: {\"a\":1}\n\n", "data: {\"b\":2}\n\n", "data: [DONE]\n\n"};
  MockUpstream::Script script{MockUpstream::Write{
      "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ntransfer-encoding: chunked\r\n\r\n"}};
  for (const auto& event : events) {
    script.push_back(MockUpstream::Write{MockUpstream::chunk(event)});
    script.push_back(MockUpstream::Pause{std::chrono::milliseconds(30)});
  }
  // The zero-length chunk ends the chunked body, so pull_all stops without an error.
  script.push_back(MockUpstream::Write{"0\r\n\r\n"});
  upstream.push(script);

  auto client = placed_client();
  auto pulled = run(open_and_pull(client, post(upstream.url())));
  ASSERT_TRUE(pulled && pulled->has_value()) << (pulled && !pulled->has_value() ? pulled->error().debug : "");
  EXPECT_FALSE((*pulled)->error.has_value());
  EXPECT_EQ((*pulled)->chunks, events);
}

TEST_F(AnswerTest, AnswersOnAnyWorkerWhateverTheOriginsHome) {
  MockUpstream upstream;
  auto client = make_client();
  // Alternating workers 0 and 1 with the default pool placement: every call must get 200 "ok",
  // whichever worker the connection was made on.
  auto replies = fetch_from_each(client, upstream.url(), {0, 1, 0, 1});
  ASSERT_TRUE(replies.has_value()) << replies.error();
  EXPECT_THAT(*replies, ::testing::Each(Reply{200, "ok"}));
}

// placement_name names each instance after its row, OnTheCallersWorker or OnAnotherWorker.
INSTANTIATE_TEST_SUITE_P(Placements, PlacedAnswerTest, kPlacements, placement_name);

}  // namespace
}  // namespace lorvanta::client::testing
