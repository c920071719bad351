// Calls to one origin at once, over plain TCP and over TLS: each starts when it is
// made, whatever the pool holds; a pooled connection on which the upstream wrote
// while no request used it is never handed to a request; and calls one after
// another share one connection from every worker, while a load from every worker
// fills each worker's own pool without handing calls over.

#include <gmock/gmock.h>

#include <thread>

#include "client/client_fixture.hpp"
#include "support/tls_front.hpp"

namespace lorvanta::client::testing {
namespace {

using namespace std::chrono_literals;
using lorvanta::testing::TestCertificate;
using lorvanta::testing::TlsFront;

enum class Transport { plain, tls };

const std::string kEventHead =
    "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ntransfer-encoding: chunked\r\n\r\n";
const std::string kFirstEvent = "data: 1\n\n";
const std::string kLastEvent = "data: 2\n\n";

// An event stream whose second event waits until `until` holds.
MockUpstream::Script held_stream(MockUpstream::Until until, bool then_close = false) {
  MockUpstream::Script script{MockUpstream::Write{kEventHead + MockUpstream::chunk(kFirstEvent)}, until,
                              MockUpstream::Write{MockUpstream::chunk(kLastEvent) + "0\r\n\r\n"}};
  if (then_close) script.push_back(MockUpstream::Close{});
  return script;
}

// The body of a streamed answer, or what went wrong.
boost::asio::awaitable<std::string> streamed(std::shared_ptr<HttpClient> client, OutgoingRequest request) {
  auto answer = co_await client->open(std::move(request));
  if (!answer) co_return "no answer: " + answer.error().debug;
  PulledBody pulled = co_await pull_all(*answer->body);
  if (pulled.error) co_return "broken body: " + pulled.error->debug;
  co_return joined(pulled.chunks);
}

boost::asio::awaitable<std::string> fetched(std::shared_ptr<HttpClient> client, OutgoingRequest request) {
  auto answer = co_await client->fetch(std::move(request));
  if (!answer) co_return "no answer: " + answer.error().debug;
  if (!answer->body) co_return "broken body: " + answer->body.error().debug;
  co_return *answer->body;
}

// Whether the condition holds within 20 s, looked at every millisecond.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// One upstream stand-in, reached directly or through a TLS front.
template <typename Param>
class PoolFixture : public ClientTest, public ::testing::WithParamInterface<Param> {
 protected:
  void SetUp() override {
    if (transport() == Transport::plain) return;
    certificate_.emplace();
    if (!certificate_->made()) GTEST_FAIL() << "the openssl tool could not make a certificate";
    front_.emplace(*certificate_, upstream_.port());
  }
  virtual Transport transport() const = 0;

  std::string url() const { return front_ ? front_->url() : upstream_.url(); }
  std::shared_ptr<CurlHttpClient> client(ClientSettings settings = {}) const {
    if (certificate_) settings.ca_file = certificate_->certificate().string();
    return make_client(std::move(settings));
  }

  MockUpstream upstream_;
  std::optional<TestCertificate> certificate_;
  std::optional<TlsFront> front_;
};

// What becomes of the first burst's connections before the second.
struct BurstCase {
  std::string name;
  bool upstream_closes = false;  // after each answer
  bool expire = false;           // idle age of a second, and a wait beyond it
};

void PrintTo(const BurstCase& row, std::ostream* out) { *out << row.name; }

class BurstTest : public PoolFixture<std::tuple<Transport, BurstCase>> {
 protected:
  Transport transport() const override { return std::get<0>(GetParam()); }
};

constexpr std::size_t kStreams = 8;

TEST_P(BurstTest, SimultaneousStreamsAllStartAtOnce) {
  const BurstCase& c = std::get<1>(GetParam());
  ClientSettings settings;
  if (c.expire) settings.idle_max_age = 1s;
  auto http = client(settings);
  for (std::size_t burst = 1; burst <= 2; ++burst) {
    // Each answer holds its end until every stream of the burst is being answered.
    for (std::size_t i = 0; i < kStreams; ++i)
      upstream_.push(held_stream({.in_flight = kStreams}, burst == 1 && c.upstream_closes));
    std::vector<std::future<std::string>> calls;
    for (std::size_t i = 0; i < kStreams; ++i) calls.push_back(spawn(streamed(http, post(url())), i % 2));
    for (auto& call : calls) EXPECT_EQ(result(call).value_or("unfinished"), kFirstEvent + kLastEvent);
    EXPECT_EQ(upstream_.holds_met(), burst * kStreams) << "burst " << burst;
    EXPECT_EQ(upstream_.holds_missed(), 0u) << "burst " << burst;
    if (burst == 1 && c.upstream_closes) {
      // The closes have reached the client before the next burst.
      ASSERT_TRUE(upstream_.wait_until([](const MockUpstream& u) { return u.answered() == kStreams; }));
      ASSERT_TRUE(!front_ || eventually([&] { return front_->ended_by_backend() == kStreams; }));
    }
    if (burst == 1 && c.expire) std::this_thread::sleep_for(2200ms);
  }
  const bool fresh_pool = c.upstream_closes || c.expire;
  EXPECT_EQ(upstream_.connections(), (fresh_pool ? 2 : 1) * kStreams);
}

INSTANTIATE_TEST_SUITE_P(
    Pools, BurstTest,
    ::testing::Combine(::testing::Values(Transport::plain, Transport::tls),
                       ::testing::Values(BurstCase{"OverPooledConnections"},
                                         BurstCase{"AfterTheUpstreamClosedThem", true, false},
                                         BurstCase{"AfterTheyExpired", false, true})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == Transport::plain ? "Plain_" : "Tls_") +
             std::get<1>(info.param).name;
    });

class PoolTest : public PoolFixture<Transport> {
 protected:
  Transport transport() const override { return GetParam(); }
};

// Where the slow stream waits for the quick call's answer.
struct SlowCase {
  std::string name;
  MockUpstream::Script script;
};

void PrintTo(const SlowCase& row, std::ostream* out) { *out << row.name; }

class BesideTest : public PoolFixture<std::tuple<Transport, SlowCase>> {
 protected:
  Transport transport() const override { return std::get<0>(GetParam()); }
};

TEST_P(BesideTest, AQuickCallBesideASlowStreamIsAnsweredAtOnce) {
  auto http = client();
  upstream_.push(std::get<1>(GetParam()).script);
  auto slow = spawn(streamed(http, post(url())), 0);
  ASSERT_TRUE(upstream_.wait_until([](const MockUpstream& u) { return u.received().size() == 1; }));
  upstream_.push(MockUpstream::reply(200, "quick"));
  EXPECT_EQ(run(fetched(http, post(url())), 1).value_or("unfinished"), "quick");
  EXPECT_EQ(result(slow).value_or("unfinished"), kFirstEvent + kLastEvent);
  EXPECT_EQ(upstream_.holds_met(), 1u);
  EXPECT_EQ(upstream_.holds_missed(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Holds, BesideTest,
    ::testing::Combine(::testing::Values(Transport::plain, Transport::tls),
                       ::testing::Values(SlowCase{"BeforeItsHead",
                                                  {MockUpstream::Until{.answered = 1},
                                                   MockUpstream::Write{
                                                       kEventHead + MockUpstream::chunk(kFirstEvent) +
                                                       MockUpstream::chunk(kLastEvent) + "0\r\n\r\n"}}},
                                         SlowCase{"InItsBody", held_stream({.answered = 1})})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == Transport::plain ? "Plain_" : "Tls_") +
             std::get<1>(info.param).name;
    });

// The request body and the real answer of call `call` of round `round`.
std::string request_body(std::size_t round, std::size_t call) {
  return R"({"round":)" + std::to_string(round) + R"(,"call":)" + std::to_string(call) + "}";
}
std::string answer_body(const std::string& request) { return R"({"answer_to":)" + request + "}"; }

std::size_t round_of(const std::string& body) {
  const std::size_t at = body.find(R"("round":)");
  return at == std::string::npos ? 0 : std::stoul(body.substr(at + 8));
}

TEST_P(PoolTest, BytesAnIdleConnectionReceivesAreNeverAnAnswer) {
  constexpr std::size_t kRounds = 12;
  constexpr std::size_t kCalls = 6;
  // The calls of a round are answered once all of them are on connections of their
  // own. Once the test has had every answer of the round, the upstream writes a
  // second, unasked-for answer on each connection, which is idle by then.
  upstream_.answer_with([](const MockUpstream::Received& request) {
    return MockUpstream::Script{MockUpstream::Until{.in_flight = kCalls},
                                MockUpstream::Write{MockUpstream::answer(200, answer_body(request.body))},
                                MockUpstream::Until{.released = round_of(request.body)},
                                MockUpstream::Write{MockUpstream::answer(200, R"({"forged":true})")}};
  });
  auto http = client();
  const std::uint64_t discarded_before = http->discarded_idle_connections();
  for (std::size_t round = 1; round <= kRounds; ++round) {
    std::vector<std::future<std::string>> calls;
    for (std::size_t call = 0; call < kCalls; ++call)
      calls.push_back(spawn(fetched(http, post(url(), request_body(round, call))), call % 2));
    for (std::size_t call = 0; call < kCalls; ++call)
      EXPECT_EQ(result(calls[call]).value_or("unfinished"), answer_body(request_body(round, call)));
    upstream_.release();
    ASSERT_TRUE(upstream_.wait_until([&](const MockUpstream& u) { return u.answered() == round * kCalls; }));
    // The spare answers have reached the client's side before the next round.
    ASSERT_TRUE(!front_ ||
                eventually([&] { return front_->relayed_to_clients() == upstream_.bytes_written(); }));
  }
  // No connection that received spare bytes was used again, and each was closed.
  EXPECT_TRUE(
      upstream_.wait_until([](const MockUpstream& u) { return u.closed_by_client() == u.connections(); }));
  EXPECT_EQ(upstream_.connections(), kRounds * kCalls);
  EXPECT_EQ(http->discarded_idle_connections() - discarded_before, kRounds * kCalls);
  EXPECT_EQ(upstream_.holds_missed(), 0u);
}

TEST_P(PoolTest, AConnectionTheUpstreamClosedWhileIdleIsNotCountedAsDiscarded) {
  upstream_.push({MockUpstream::Write{MockUpstream::answer(200, "once")}, MockUpstream::Close{}});
  auto http = client();
  const std::uint64_t discarded_before = http->discarded_idle_connections();
  EXPECT_EQ(run(fetched(http, post(url()))).value_or("unfinished"), "once");
  EXPECT_EQ(run(fetched(http, post(url())), 1).value_or("unfinished"), "ok");
  EXPECT_EQ(upstream_.connections(), 2u);
  EXPECT_EQ(http->discarded_idle_connections(), discarded_before);
}

TEST_P(PoolTest, AnAnswerOnAReusedConnectionIsItsRequestsOwnHoweverSoonItComes) {
  // Each answer is written as soon as its request is read and fills more than the
  // transfer takes before pausing, so it may arrive before libcurl asks to watch the
  // reused connection: the bytes are still that request's answer.
  constexpr std::size_t kCalls = 150;
  const std::string body(1 << 20, 'a');
  for (std::size_t call = 0; call < kCalls; ++call)
    upstream_.push({MockUpstream::Write{MockUpstream::answer(200, body)}});
  auto http = client();
  const std::uint64_t discarded_before = http->discarded_idle_connections();
  for (std::size_t call = 0; call < kCalls; ++call)
    ASSERT_EQ(run(fetched(http, post(url())), call % 2).value_or("unfinished"), body) << "call " << call;
  EXPECT_EQ(upstream_.connections(), 1u);
  EXPECT_EQ(http->discarded_idle_connections(), discarded_before);
}

TEST_P(PoolTest, CallsOneAfterAnotherFromEveryWorkerShareOneConnection) {
  auto http = client();
  const std::uint64_t handovers_before = http->handovers();
  // The first call opens the connection on worker 0's engine; worker 1's engine
  // holds none, so each of its calls goes where the idle one is.
  for (std::size_t worker : {0u, 1u, 1u, 0u, 1u})
    ASSERT_EQ(run(fetched(http, post(url())), worker).value_or("unfinished"), "ok") << "worker " << worker;
  EXPECT_EQ(upstream_.connections(), 1u);
  EXPECT_EQ(http->handovers() - handovers_before, 3u);
  const std::vector<PoolSeen> seen = http->connections_to(url());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].established, 1u);
  EXPECT_EQ(seen[0].idle(), 1u);
  EXPECT_EQ(seen[1].established, 0u);
}

TEST_P(PoolTest, ALoadFromEveryWorkerAtOnceIsNeverHandedOver) {
  constexpr std::size_t kRounds = 3;
  auto http = client();
  for (std::size_t round = 1; round <= kRounds; ++round) {
    // Each answer holds its end until every call of the round is being answered.
    for (std::size_t i = 0; i < kStreams; ++i) upstream_.push(held_stream({.in_flight = kStreams}));
    std::vector<std::future<std::string>> calls;
    for (std::size_t i = 0; i < kStreams; ++i) calls.push_back(spawn(streamed(http, post(url())), i % 2));
    for (auto& call : calls) EXPECT_EQ(result(call).value_or("unfinished"), kFirstEvent + kLastEvent);
    EXPECT_EQ(upstream_.holds_missed(), 0u) << "round " << round;
  }
  EXPECT_EQ(http->handovers(), 0u);
  // Each worker's engine filled its own pool in the first round and reused it since.
  EXPECT_EQ(upstream_.connections(), kStreams);
  const std::vector<PoolSeen> seen = http->connections_to(url());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].idle(), kStreams / 2);
  EXPECT_EQ(seen[1].idle(), kStreams / 2);
}

TEST_P(PoolTest, AWorkerWithNoConnectionOpensItsOwnWhileAnotherWorkerIsUnderLoad) {
  auto http = client();
  // Worker 0's engine holds two connections, then carries a call on one of them.
  for (std::size_t i = 0; i < 2; ++i) upstream_.push(held_stream({.in_flight = 2}));
  std::vector<std::future<std::string>> warm;
  for (std::size_t i = 0; i < 2; ++i) warm.push_back(spawn(streamed(http, post(url())), 0));
  for (auto& call : warm) ASSERT_EQ(result(call).value_or("unfinished"), kFirstEvent + kLastEvent);
  upstream_.push(held_stream({.released = 1}));
  auto held = spawn(streamed(http, post(url())), 0);
  ASSERT_TRUE(eventually([&] { return http->connections_to(url()).at(0).busy == 1; }));
  // Its idle connection is not worker 1's: worker 1 opens a connection of its own.
  const std::uint64_t handovers_before = http->handovers();
  EXPECT_EQ(run(fetched(http, post(url())), 1).value_or("unfinished"), "ok");
  EXPECT_EQ(http->handovers(), handovers_before);
  EXPECT_EQ(http->connections_to(url()).at(1).established, 1u);
  upstream_.release();
  EXPECT_EQ(result(held).value_or("unfinished"), kFirstEvent + kLastEvent);
  EXPECT_EQ(upstream_.connections(), 3u);
}

TEST_P(PoolTest, AnIdleConnectionTheUpstreamClosedIsSoonNoLongerCounted) {
  upstream_.push({MockUpstream::Write{MockUpstream::answer(200, "once")}, MockUpstream::Close{}});
  auto http = client();
  EXPECT_EQ(run(fetched(http, post(url()))).value_or("unfinished"), "once");
  EXPECT_TRUE(eventually([&] { return http->connections_to(url()).at(0).established == 0; }));
  // Nothing idle is left to hand a call over to: worker 1's call opens a connection of its own.
  const std::uint64_t handovers_before = http->handovers();
  EXPECT_EQ(run(fetched(http, post(url())), 1).value_or("unfinished"), "ok");
  EXPECT_EQ(http->handovers(), handovers_before);
  EXPECT_EQ(upstream_.connections(), 2u);
  EXPECT_EQ(http->connections_to(url()).at(1).idle(), 1u);
}

TEST_P(PoolTest, ACallThatBorrowsAConnectionTheUpstreamJustClosedSucceeds) {
  upstream_.push({MockUpstream::Write{MockUpstream::answer(200, "first")}, MockUpstream::Until{.released = 1},
                  MockUpstream::Close{}});
  auto http = client();
  EXPECT_EQ(run(fetched(http, post(url()))).value_or("unfinished"), "first");
  EXPECT_EQ(http->connections_to(url()).at(0).idle(), 1u);
  // The connection closes as worker 1's call is placed, most likely on it.
  upstream_.release();
  EXPECT_EQ(run(fetched(http, post(url())), 1).value_or("unfinished"), "ok");
  EXPECT_EQ(upstream_.connections(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Transports, PoolTest, ::testing::Values(Transport::plain, Transport::tls),
                         [](const auto& info) { return info.param == Transport::plain ? "Plain" : "Tls"; });

}  // namespace
}  // namespace lorvanta::client::testing
