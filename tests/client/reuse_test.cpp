// An engine hands each new transfer a handle that earlier transfers used: each
// request goes out as its own, whatever came before it on that handle, and a
// transfer let go half-way (paused or not) leaves nothing behind for the next.

#include <gmock/gmock.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client/client_fixture.hpp"

namespace lorvanta::client::testing {
namespace {

struct Sent {
  const char* name;
  std::string method;
  std::string body;
  bool header;  // with "x-once: 1"
  std::string request_line;
  std::string answer;  // the body the client hands back
};

// One after the other on one engine, so each takes the handle the one before gave back.
const Sent kSequence[] = {
    {"head", "HEAD", "", true, "HEAD /v1/chat/completions HTTP/1.1", ""},
    {"post", "POST", R"({"model":"m"})", true, "POST /v1/chat/completions HTTP/1.1", "answer"},
    {"get", "GET", "", false, "GET /v1/chat/completions HTTP/1.1", "answer"},
    {"put", "PUT", "put body", true, "PUT /v1/chat/completions HTTP/1.1", "answer"},
    {"post again", "POST", "x", false, "POST /v1/chat/completions HTTP/1.1", "answer"},
    {"head again", "HEAD", "", false, "HEAD /v1/chat/completions HTTP/1.1", ""},
    {"empty post", "POST", "", false, "POST /v1/chat/completions HTTP/1.1", "answer"},
};

class ReuseTest : public ClientTest {};

TEST_F(ReuseTest, EachRequestGoesOutAsItsOwnWhateverWentBefore) {
  MockUpstream upstream;
  upstream.answer_with([](const MockUpstream::Received&) { return MockUpstream::reply(200, "answer"); });
  auto client = make_client();
  for (const Sent& row : kSequence) {
    OutgoingRequest request;
    request.method = row.method;
    request.url = upstream.url();
    request.body = row.body;
    if (row.header) request.headers.add("x-once", "1");
    auto fetched = run(client->fetch(std::move(request)));
    ASSERT_TRUE(fetched && fetched->has_value()) << row.name;
    EXPECT_EQ((*fetched)->status, 200u) << row.name;
    EXPECT_EQ((*fetched)->body.value_or("(none)"), row.answer) << row.name;
  }
  const auto received = upstream.received();
  ASSERT_EQ(received.size(), std::size(kSequence));
  for (std::size_t i = 0; i < received.size(); ++i) {
    const Sent& row = kSequence[i];
    EXPECT_EQ(received[i].request_line, row.request_line) << row.name;
    EXPECT_EQ(received[i].body, row.body) << row.name;
    EXPECT_EQ(received[i].header("x-once") != nullptr, row.header) << row.name;
    const std::string* length = received[i].header("content-length");
    if (row.method == "HEAD" || row.method == "GET") {
      EXPECT_EQ(length, nullptr) << row.name;
    } else {
      EXPECT_EQ(length ? *length : "(none)", std::to_string(row.body.size())) << row.name;
    }
  }
}

// Let go after `pulled` chunks of a large answer, while the transfer is paused
// for a caller that pulls no more: 0, or 1 with part of the body read.
class ReleasedTest : public ClientTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ReleasedTest, TheNextRequestsGetTheirOwnAnswers) {
  MockUpstream upstream;
  constexpr std::size_t kChunk = 16 * 1024;
  upstream.push(
      {MockUpstream::Write{"HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(64 * kChunk) + "\r\n\r\n"},
       MockUpstream::WriteMany{std::string(kChunk, 'x'), 64}});
  auto client = make_client();
  const std::size_t pulled = GetParam();
  auto first = run([](std::shared_ptr<HttpClient> c, OutgoingRequest r,
                      std::size_t chunks) -> boost::asio::awaitable<std::string> {
    auto answer = co_await c->open(std::move(r));
    if (!answer) co_return "no answer";
    for (std::size_t i = 0; i < chunks; ++i) {
      BodyStep step = co_await answer->body->next();
      if (!std::holds_alternative<net::BodyChunk>(step)) co_return "no chunk";
    }
    // Long enough for the engine to fill what the caller may hold and pause the transfer.
    boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(200));
    co_await wait.async_wait(boost::asio::use_awaitable);
    co_return "released";
  }(client, post(upstream.url()), pulled));
  ASSERT_EQ(first.value_or(""), "released");
  EXPECT_TRUE(upstream.wait_until([](const MockUpstream& u) { return u.closed_by_client() >= 1; }));

  upstream.answer_with(
      [](const MockUpstream::Received& r) { return MockUpstream::reply(200, "own " + r.body); });
  for (const char* body : {"1", "2", "3"}) {
    auto fetched = run(client->fetch(post(upstream.url(), body)));
    ASSERT_TRUE(fetched && fetched->has_value()) << body;
    EXPECT_EQ((*fetched)->body.value_or("(none)"), std::string("own ") + body);
  }
}

INSTANTIATE_TEST_SUITE_P(Pulled, ReleasedTest, ::testing::Values(0u, 1u),
                         [](const auto& info) { return "after_" + std::to_string(info.param) + "_chunks"; });

}  // namespace
}  // namespace lorvanta::client::testing
