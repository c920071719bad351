#pragma once
// A TLS listener on 127.0.0.1 (HTTP/1.1 only, no ALPN) in front of a plain
// upstream stand-in, on a thread of its own: each connection it accepts is
// relayed, decrypted, over a connection of its own to the stand-in, and the
// stand-in's writes come back as they were made, each in records of its own. A
// side that ends its stream ends the other side's. Users link OpenSSL.

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "support/tls_certificate.hpp"

namespace lorvanta::testing {

class TlsFront {
 public:
  TlsFront(const TestCertificate& certificate, unsigned short backend_port)
      : tls_(boost::asio::ssl::context::tls_server),
        acceptor_(context_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        backend_port_(backend_port) {
    tls_.use_certificate_chain_file(certificate.certificate().string());
    tls_.use_private_key_file(certificate.key().string(), boost::asio::ssl::context::pem);
    boost::asio::co_spawn(context_, accept_loop(), boost::asio::detached);
    thread_ = std::thread([this] { context_.run(); });
  }
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;
  ~TlsFront() {
    context_.stop();
    thread_.join();
  }

  std::string url(std::string_view path = "/v1/chat/completions") const {
    return "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + std::string(path);
  }

  // The stand-in's bytes handed on to clients so far.
  std::uint64_t relayed_to_clients() const { return relayed_to_clients_.load(); }
  // Client connections ended because the stand-in ended its side.
  std::size_t ended_by_backend() const { return ended_by_backend_.load(); }

 private:
  using tcp = boost::asio::ip::tcp;
  using TlsStream = boost::asio::ssl::stream<tcp::socket>;

  boost::asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) co_return;
      boost::asio::co_spawn(context_, relay(std::move(socket)), boost::asio::detached);
    }
  }

  boost::asio::awaitable<void> relay(tcp::socket socket) {
    using boost::asio::as_tuple;
    using boost::asio::use_awaitable;
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto tls = std::make_shared<TlsStream>(std::move(socket), tls_);
    auto [ec] = co_await tls->async_handshake(boost::asio::ssl::stream_base::server, as_tuple(use_awaitable));
    if (ec) co_return;
    auto plain = std::make_shared<tcp::socket>(context_);
    auto [connect_ec] = co_await plain->async_connect(
        {boost::asio::ip::make_address("127.0.0.1"), backend_port_}, as_tuple(use_awaitable));
    if (connect_ec) co_return;
    plain->set_option(tcp::no_delay(true), ignored);
    boost::asio::co_spawn(context_, to_backend(tls, plain), boost::asio::detached);
    boost::asio::co_spawn(context_, to_client(plain, tls, relayed_to_clients_, ended_by_backend_),
                          boost::asio::detached);
  }

  static boost::asio::awaitable<void> to_backend(std::shared_ptr<TlsStream> from,
                                                 std::shared_ptr<tcp::socket> to) {
    using boost::asio::as_tuple;
    using boost::asio::use_awaitable;
    char buffer[16 * 1024];
    for (;;) {
      auto [ec, n] = co_await from->async_read_some(boost::asio::buffer(buffer), as_tuple(use_awaitable));
      if (!ec) {
        auto [write_ec, m] =
            co_await boost::asio::async_write(*to, boost::asio::buffer(buffer, n), as_tuple(use_awaitable));
        if (!write_ec) continue;
      }
      boost::system::error_code ignored;
      to->shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }

  static boost::asio::awaitable<void> to_client(std::shared_ptr<tcp::socket> from,
                                                std::shared_ptr<TlsStream> to,
                                                std::atomic<std::uint64_t>& relayed,
                                                std::atomic<std::size_t>& ended) {
    using boost::asio::as_tuple;
    using boost::asio::use_awaitable;
    char buffer[16 * 1024];
    for (;;) {
      auto [ec, n] = co_await from->async_read_some(boost::asio::buffer(buffer), as_tuple(use_awaitable));
      if (!ec) {
        auto [write_ec, m] =
            co_await boost::asio::async_write(*to, boost::asio::buffer(buffer, n), as_tuple(use_awaitable));
        relayed += m;
        if (!write_ec) continue;
      }
      // The end of the stand-in's stream: the client's connection ends without a TLS alert.
      boost::system::error_code ignored;
      to->lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
      to->lowest_layer().close(ignored);
      from->close(ignored);
      if (ec) ++ended;  // else a write failed: the client had gone first
      co_return;
    }
  }

  boost::asio::io_context context_;
  boost::asio::ssl::context tls_;
  tcp::acceptor acceptor_;
  unsigned short backend_port_;
  std::thread thread_;
  std::atomic<std::uint64_t> relayed_to_clients_{0};
  std::atomic<std::size_t> ended_by_backend_{0};
};

}  // namespace lorvanta::testing
