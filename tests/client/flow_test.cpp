// Back-pressure, release and pooling: what the upstream sees of a slow, a
// departing and a returning caller.

#include <gmock/gmock.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "client/client_fixture.hpp"

namespace lorvanta::client::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kChunks = 1024;  // 64 MiB in all

MockUpstream::Script large_answer() {
  return {MockUpstream::Write{"HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(kChunk * kChunks) +
                              "\r\n\r\n"},
          MockUpstream::WriteMany{std::string(kChunk, 'x'), kChunks}};
}

// Waits until the upstream has stopped writing (its count unchanged for a while).
std::uint64_t settled_bytes(const MockUpstream& upstream) {
  std::uint64_t last = upstream.bytes_written();
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(100ms);
    const std::uint64_t now = upstream.bytes_written();
    if (now == last) return now;
    last = now;
  }
  return last;
}

class FlowTest : public ClientTest {};

class PlacedFlowTest : public PlacedTest {};

boost::asio::awaitable<std::optional<Answer>> open_answer(std::shared_ptr<HttpClient> client,
                                                          OutgoingRequest request) {
  auto answer = co_await client->open(std::move(request));
  if (!answer) co_return std::nullopt;
  co_return std::move(*answer);
}

// With `take_ready`, what has arrived after each pulled chunk is taken too,
// without waiting, as a writer that joins ready pieces does.
boost::asio::awaitable<std::size_t> pull_bytes(ResponseBody* body, std::size_t chunks_at_most,
                                               bool take_ready = false) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < chunks_at_most; ++i) {
    BodyStep step = co_await body->next();
    auto* chunk = std::get_if<net::BodyChunk>(&step);
    if (chunk == nullptr) break;
    bytes += chunk->bytes.size();
    while (take_ready) {
      std::optional<BodyStep> ready = body->next_ready();
      if (!ready) break;
      auto* more = std::get_if<net::BodyChunk>(&*ready);
      if (more == nullptr) co_return bytes;
      bytes += more->bytes.size();
    }
  }
  co_return bytes;
}

// Pulled chunk by chunk, or taking what is ready after each pull: either way
// what is taken resumes the held transfer.
TEST_P(PlacedFlowTest, ASlowConsumerHoldsTheUpstreamBack) {
  for (const bool take_ready : {false, true}) {
    SCOPED_TRACE(take_ready ? "taking ready chunks" : "pulling");
    MockUpstream upstream;
    upstream.push(large_answer());
    auto client = placed_client();
    auto answer = run(open_answer(client, post(upstream.url())));
    ASSERT_TRUE(answer && *answer);
    ResponseBody* body = (*answer)->body.get();
    const std::size_t first = run(pull_bytes(body, 1)).value_or(0);
    ASSERT_GT(first, 0u);

    // The upstream's writes block: what it got out is what the sockets hold, not the answer.
    const std::uint64_t written = settled_bytes(upstream);
    EXPECT_LT(written, kChunk * kChunks / 2);

    // Once pulled, the answer reaches the consumer whole.
    const std::size_t rest =
        run(pull_bytes(body, std::numeric_limits<std::size_t>::max(), take_ready)).value_or(0);
    EXPECT_EQ(first + rest, kChunk * kChunks);
    // Release the body on its own worker.
    run([](std::optional<Answer> a) -> boost::asio::awaitable<int> {
      a.reset();
      co_return 0;
    }(std::move(*answer)));
  }
}

TEST_P(PlacedFlowTest, ABodyReleasedHalfWayClosesItsConnection) {
  MockUpstream upstream;
  upstream.push(large_answer());
  auto client = placed_client();
  auto first =
      run([](std::shared_ptr<HttpClient> c, OutgoingRequest r) -> boost::asio::awaitable<std::size_t> {
        auto answer = co_await c->open(std::move(r));
        if (!answer) co_return 0;
        co_return co_await pull_bytes(answer->body.get(), 2);
      }(client, post(upstream.url())));
  ASSERT_GT(first.value_or(0), 0u);
  EXPECT_TRUE(upstream.wait_until([](const MockUpstream& u) { return u.closed_by_client() >= 1; }));

  auto second = run(client->fetch(post(upstream.url())));
  ASSERT_TRUE(second && second->has_value());
  EXPECT_EQ(upstream.connections(), 2u);
}

MockUpstream::Script answer_of(std::size_t bytes) {
  const std::size_t rest = bytes % kChunk;
  return {MockUpstream::Write{"HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(bytes) + "\r\n\r\n"},
          MockUpstream::WriteMany{std::string(kChunk, 'x'), bytes / kChunk},
          MockUpstream::WriteMany{std::string(rest, 'y'), rest == 0 ? 0u : 1u}};
}

TEST_P(PlacedFlowTest, AWholeAnswerIsReadUpToTheLimit) {
  MockUpstream upstream;
  upstream.push(answer_of(kAnswerBodyLimit));
  upstream.push(answer_of(kAnswerBodyLimit + 1));
  auto client = placed_client();

  auto at_limit = run(client->fetch(post(upstream.url())));
  ASSERT_TRUE(at_limit && at_limit->has_value());
  ASSERT_TRUE((*at_limit)->body.has_value()) << (*at_limit)->body.error().debug;
  EXPECT_EQ((*at_limit)->body->size(), kAnswerBodyLimit);
  at_limit.reset();

  auto beyond = run(client->fetch(post(upstream.url())));
  ASSERT_TRUE(beyond && beyond->has_value());
  EXPECT_EQ((*beyond)->status, 200u);
  ASSERT_FALSE((*beyond)->body.has_value());
  EXPECT_EQ((*beyond)->body.error().message,
            "error reading a response body from url (" + upstream.url() + ")");
  EXPECT_THAT((*beyond)->body.error().causes,
              ::testing::ElementsAre("answer body larger than the limit of 67108864 bytes"));
  EXPECT_TRUE((*beyond)->body.error().body);
}

TEST_P(PlacedFlowTest, AnAnswerBeyondTheLimitIsCutOffThere) {
  MockUpstream upstream;
  upstream.push(answer_of(3 * kAnswerBodyLimit));
  auto client = placed_client();
  auto fetched = run(client->fetch(post(upstream.url())));
  ASSERT_TRUE(fetched && fetched->has_value());
  EXPECT_FALSE((*fetched)->body.has_value());
  // The body is released with the failure, which closes its connection: the
  // upstream gets out little more than the limit and what the sockets hold.
  EXPECT_TRUE(upstream.wait_until([](const MockUpstream& u) { return u.closed_by_client() >= 1; }));
  EXPECT_LT(settled_bytes(upstream), 2 * kAnswerBodyLimit);
}

TEST_P(PlacedFlowTest, ABodyOutlivesItsClient) {
  MockUpstream upstream;
  upstream.push({MockUpstream::Write{"HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\n01234"},
                 MockUpstream::Pause{50ms}, MockUpstream::Write{"56789"}});
  auto pulled =
      run([](std::shared_ptr<HttpClient> c, OutgoingRequest r) -> boost::asio::awaitable<std::string> {
        auto answer = co_await c->open(std::move(r));
        c.reset();
        if (!answer) co_return "";
        co_return joined((co_await pull_all(*answer->body)).chunks);
      }(placed_client(), post(upstream.url())));
  EXPECT_EQ(pulled.value_or(""), "0123456789");
}

// The caller pulls every chunk it was handed just as the transfer, finding it at the
// mark, is about to pause: the pull saw no pause to clear, so the transfer itself
// must see the pull and go on.
TEST_F(FlowTest, ACallerThatPullsAsTheTransferPausesIsNotLeftWaiting) {
  // The mark is reached in bytes after four pieces.
  constexpr std::size_t kPieces = 4 + 2;
  const std::string piece(CurlTransfer::kHighWaterBytes / 4, 'p');
  MockUpstream upstream;
  // One piece at a time, so each is handed to the caller before the next arrives.
  MockUpstream::Script script{MockUpstream::Write{
      "HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(kPieces * piece.size()) + "\r\n\r\n"}};
  for (std::size_t i = 0; i < kPieces; ++i) {
    script.insert(script.end(),
                  {MockUpstream::Pause{std::chrono::milliseconds(150)}, MockUpstream::Write{piece}});
  }
  upstream.push(script);

  struct Race {
    std::atomic<bool> at_mark{false};
    std::atomic<bool> pulled_there{false};
  };
  auto race = std::make_shared<Race>();
  // The transfer runs on worker 1, its caller on worker 0.
  auto client = make_client({}, {}, TransferPlacement::on_engine(1));
  CurlHttpClientProbe::set_pause_probe(*client, [race](const FlowControl& flow, std::uint64_t delivered) {
    if (race->at_mark.exchange(true)) return;
    // Holds the transfer here until the caller has pulled all it was handed.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (flow.consumed.load() < delivered && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    race->pulled_there = flow.consumed.load() == delivered;
  });

  auto call = spawn([](std::shared_ptr<HttpClient> c, OutgoingRequest r,
                       std::shared_ptr<Race> race) -> boost::asio::awaitable<std::string> {
    auto answer = co_await c->open(std::move(r));
    if (!answer) co_return "no answer";
    // Pulls nothing until the transfer is at the mark.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (int i = 0; i < 10000 && !race->at_mark; ++i) {
      timer.expires_after(1ms);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    co_return joined((co_await pull_all(*answer->body)).chunks);
  }(client, post(upstream.url()), race));

  ASSERT_EQ(call.wait_for(20s), std::future_status::ready) << "the caller was left waiting";
  EXPECT_EQ(call.get(), std::string(kPieces * piece.size(), 'p'));
  EXPECT_TRUE(race->at_mark);
  EXPECT_TRUE(race->pulled_there);
}

TEST_F(FlowTest, SequentialCallsShareOneConnectionFromEveryWorker) {
  MockUpstream upstream;
  auto client = make_client();
  auto replies = fetch_from_each(client, upstream.url(), {0, 1, 1, 0});
  ASSERT_TRUE(replies.has_value()) << replies.error();
  EXPECT_EQ(upstream.connections(), 1u);
  for (const auto& request : upstream.received()) EXPECT_EQ(request.connection, 1u);
}

TEST_F(FlowTest, AConnectionIdleBeyondItsAgeIsNotReused) {
  MockUpstream upstream;
  ClientSettings settings;
  settings.idle_max_age = 1s;
  auto client = make_client(settings);
  ASSERT_TRUE(run(client->fetch(post(upstream.url()))).has_value());
  std::this_thread::sleep_for(2200ms);
  ASSERT_TRUE(run(client->fetch(post(upstream.url())), 1).has_value());
  EXPECT_EQ(upstream.connections(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Placements, PlacedFlowTest, kPlacements, placement_name);

}  // namespace
}  // namespace lorvanta::client::testing
