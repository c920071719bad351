// A transfer paused because its caller fell behind goes on when the caller pulls
// again, whether the caller runs on the worker of the transfer or on another. The
// client's whole-exchange limit ends a transfer that never goes on within seconds.

#include <gmock/gmock.h>

#include "client/client_fixture.hpp"
#include "client/curl_transfer.hpp"

namespace lorvanta::client::testing {
namespace {

using namespace std::chrono_literals;

// Twice the bytes a transfer hands on before it pauses, each chunk written on its own.
const std::string kChunk(16 * 1024, 'p');
const std::size_t kChunks = 2 * CurlTransfer::kHighWaterBytes / kChunk.size();

MockUpstream::Script spaced_chunks() {
  MockUpstream::Script script{MockUpstream::Write{"HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n"}};
  const MockUpstream::Action pause = MockUpstream::Pause{20ms};
  const MockUpstream::Action chunk = MockUpstream::Write{MockUpstream::chunk(kChunk)};
  for (std::size_t i = 0; i < kChunks; ++i) script.insert(script.end(), {pause, chunk});
  script.push_back(MockUpstream::Write{"0\r\n\r\n"});
  return script;
}

enum class Caller { on_the_transfers_worker, on_another_worker };

const char* name_of(Caller caller) {
  return caller == Caller::on_the_transfers_worker ? "OnTheTransfersWorker" : "OnAnotherWorker";
}
void PrintTo(Caller caller, std::ostream* out) { *out << name_of(caller); }

class PauseTest : public ClientTest, public ::testing::WithParamInterface<Caller> {};

TEST_P(PauseTest, APausedTransferGoesOnWhenItsCallerPulls) {
  MockUpstream upstream;
  upstream.push(spaced_chunks());
  ClientSettings settings;
  settings.whole_exchange_timeout = 5s;
  auto client = make_client(settings);
  const std::size_t home = client->home_worker(upstream.url()).value_or(0);
  const std::size_t worker = GetParam() == Caller::on_the_transfers_worker ? home : 1 - home;

  auto answer = run(client->open(post(upstream.url())), worker);
  ASSERT_TRUE(answer && answer->has_value());
  // Nothing pulled until every chunk is out: the transfer has paused on the way.
  ASSERT_TRUE(upstream.wait_until([](const MockUpstream& u) { return u.answered() == 1; }));

  auto pulled = run(pull_all(*(*answer)->body), worker, ended_by(*settings.whole_exchange_timeout));
  ASSERT_TRUE(pulled.has_value());
  EXPECT_FALSE(pulled->error.has_value()) << pulled->error->debug;
  // What libcurl held while paused may come on as one chunk.
  std::string all;
  for (std::size_t i = 0; i < kChunks; ++i) all += kChunk;
  EXPECT_TRUE(joined(pulled->chunks) == all) << joined(pulled->chunks).size() << " bytes pulled";
  // The body goes on the worker it was pulled on.
  run(
      [](std::expected<Answer, ClientError> a) -> boost::asio::awaitable<int> {
        a->body.reset();
        co_return 0;
      }(std::move(*answer)),
      worker);
}

INSTANTIATE_TEST_SUITE_P(Callers, PauseTest,
                         ::testing::Values(Caller::on_the_transfers_worker, Caller::on_another_worker),
                         [](const auto& info) { return std::string(name_of(info.param)); });

}  // namespace
}  // namespace lorvanta::client::testing
