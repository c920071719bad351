#pragma once
// Runs client calls on a chosen worker of a two-worker runtime and waits for them.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "client/curl_http_client.hpp"
#include "support/mock_upstream.hpp"
#include "support/test_runtime.hpp"

namespace lorvanta::client {

// The tests' way to the probe a client hands to every transfer's flow control.
struct CurlHttpClientProbe {
  static void set_pause_probe(CurlHttpClient& client, PauseProbe probe) {
    client.pause_probe_ = std::make_shared<const PauseProbe>(std::move(probe));
  }
};

}  // namespace lorvanta::client

namespace lorvanta::client::testing {

using lorvanta::testing::MockUpstream;

// What one fetch brought.
struct Reply {
  unsigned status = 0;
  std::string body;
  friend bool operator==(const Reply&, const Reply&) = default;
};
inline std::ostream& operator<<(std::ostream& out, const Reply& reply) {
  return out << reply.status << " \"" << reply.body << '"';
}

class ClientTest : public ::testing::Test {
 protected:
  // How long result() waits for a call by default: far beyond any exchange a test makes.
  static constexpr std::chrono::milliseconds kPatience = std::chrono::minutes(1);
  // How long to wait for a call that a limit of the client's must end: the limit and
  // a margin for a busy machine, so a limit that is not applied fails in seconds.
  static constexpr std::chrono::milliseconds ended_by(std::chrono::milliseconds limit) {
    return limit + std::chrono::seconds(10);
  }

  static std::shared_ptr<CurlHttpClient> make_client(
      ClientSettings settings = {}, Environment environment = {},
      TransferPlacement placement = TransferPlacement::by_pool()) {
    auto client = CurlHttpClient::create(
        std::move(settings), lorvanta::testing::shared_runtime().worker_contexts(), environment, placement);
    EXPECT_TRUE(client.has_value()) << (client ? "" : client.error());
    return client ? *client : nullptr;
  }

  // Starts the coroutine on worker `worker`.
  template <typename T>
  static std::future<T> spawn(boost::asio::awaitable<T> task, std::size_t worker = 0) {
    auto contexts = lorvanta::testing::shared_runtime().worker_contexts();
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    boost::asio::co_spawn(*contexts.at(worker), std::move(task), [promise](std::exception_ptr e, T value) {
      if (e) {
        promise->set_exception(e);
      } else {
        promise->set_value(std::move(value));
      }
    });
    return future;
  }

  // The result of a spawned coroutine; fails the test (and gives nothing) if it has
  // not finished within `patience`.
  template <typename T>
  static std::optional<T> result(std::future<T>& future, std::chrono::milliseconds patience = kPatience) {
    if (future.wait_for(patience) != std::future_status::ready) {
      ADD_FAILURE() << "the call did not finish within " << patience.count() << " ms";
      return std::nullopt;
    }
    return future.get();
  }

  // Runs the coroutine on worker `worker` and returns its result, as result() does.
  template <typename T>
  static std::optional<T> run(boost::asio::awaitable<T> task, std::size_t worker = 0,
                              std::chrono::milliseconds patience = kPatience) {
    auto future = spawn(std::move(task), worker);
    return result(future, patience);
  }

  // Fetches post(url) once from each of `workers`, one call after the other: what
  // each brought, or the first failure with the worker it was made on.
  static std::expected<std::vector<Reply>, std::string> fetch_from_each(std::shared_ptr<HttpClient> client,
                                                                        const std::string& url,
                                                                        std::vector<std::size_t> workers) {
    std::vector<Reply> replies;
    for (std::size_t worker : workers) {
      const std::string on = "on worker " + std::to_string(worker) + ": ";
      auto fetched = run(client->fetch(post(url)), worker);
      if (!fetched) return std::unexpected(on + "unfinished");
      if (!fetched->has_value()) return std::unexpected(on + fetched->error().debug);
      if (!(*fetched)->body) return std::unexpected(on + "body: " + (*fetched)->body.error().debug);
      replies.push_back({(*fetched)->status, *(*fetched)->body});
    }
    return replies;
  }

  static OutgoingRequest post(std::string url, std::string body = R"({"model":"m"})") {
    OutgoingRequest request;
    request.url = std::move(url);
    request.headers.add("content-type", "application/json");
    request.body = std::move(body);
    return request;
  }
};

// Where a call's transfer runs, for a caller on worker 0: on the caller's own
// worker, or on the other one (the transfer handed over and its items posted back).
struct Placed {
  std::string name;
  std::size_t engine = 0;
};

inline void PrintTo(const Placed& row, std::ostream* out) { *out << row.name; }

inline const auto kPlacements =
    ::testing::Values(Placed{"OnTheCallersWorker", 0}, Placed{"OnAnotherWorker", 1});

inline std::string placement_name(const ::testing::TestParamInfo<Placed>& info) { return info.param.name; }

// A test run once per row of kPlacements; its calls run on worker 0.
class PlacedTest : public ClientTest, public ::testing::WithParamInterface<Placed> {
 protected:
  std::shared_ptr<CurlHttpClient> placed_client(ClientSettings settings = {}) const {
    return make_client(std::move(settings), {}, TransferPlacement::on_engine(GetParam().engine));
  }
};

// Every step of a body until its end or error, chunks as they came.
struct PulledBody {
  std::vector<std::string> chunks;
  std::optional<ClientError> error;
};

inline boost::asio::awaitable<PulledBody> pull_all(ResponseBody& body) {
  PulledBody pulled;
  for (;;) {
    BodyStep step = co_await body.next();
    if (auto* chunk = std::get_if<net::BodyChunk>(&step)) {
      pulled.chunks.push_back(std::move(chunk->bytes));
    } else if (auto* error = std::get_if<ClientError>(&step)) {
      pulled.error = std::move(*error);
      co_return pulled;
    } else {
      co_return pulled;
    }
  }
}

inline std::string joined(const std::vector<std::string>& chunks) {
  std::string all;
  for (const auto& c : chunks) all += c;
  return all;
}

}  // namespace lorvanta::client::testing
