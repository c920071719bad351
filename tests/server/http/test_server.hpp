#pragma once
// An in-process server on 127.0.0.1 (a port of its own) serving one handler,
// its accept loop on a thread that stands in for the main thread.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <optional>
#include <thread>

#include "server/http/server.hpp"

namespace lorvanta::http::testing {

class TestServer {
 public:
  explicit TestServer(Handler handler, ServeOptions options = {}) {
    auto runtime = Runtime::create(2);
    if (!runtime) throw std::runtime_error(runtime.error());
    runtime_ = std::move(*runtime);
    acceptor_.emplace(runtime_->main_context(),
                      boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    port_ = acceptor_->local_endpoint().port();
    boost::asio::co_spawn(runtime_->main_context(), serve(*acceptor_, std::move(handler), *runtime_, options),
                          [](std::exception_ptr, boost::system::error_code) {});
    main_ = std::thread([this] { runtime_->main_context().run(); });
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  ~TestServer() {
    // The close is posted so it runs on the main_ thread that uses the acceptor; join then waits
    // for run to return before acceptor and runtime are destroyed, in that order.
    boost::asio::post(runtime_->main_context(), [this] { acceptor_->close(); });
    main_.join();
    acceptor_.reset();
    runtime_.reset();
  }

  unsigned short port() const { return port_; }

 private:
  std::unique_ptr<Runtime> runtime_;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
  unsigned short port_ = 0;
  std::thread main_;
};

}  // namespace lorvanta::http::testing
