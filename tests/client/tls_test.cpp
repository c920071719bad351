// Exchanges over TLS with a local upstream whose certificate is made for the
// test, trusted through the client's certificate-authority file: refused when
// not trusted, and a new connection resumes the session of an earlier one.

#include <gmock/gmock.h>

#include <boost/asio/ssl.hpp>

#include "client/client_fixture.hpp"
#include "support/tls_certificate.hpp"

namespace lorvanta::client::testing {
namespace {

namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using lorvanta::testing::TestCertificate;

// Answers every request on every connection with 200 "secure", on a thread of its
// own; with `close_each`, closes the connection after each answer.
class TlsUpstream {
 public:
  // The acceptor binds port 0, so the kernel picks a free port, which url() reads back.
  explicit TlsUpstream(const TestCertificate& certificate, bool close_each = false)
      : close_each_(close_each),
        tls_(ssl::context::tls_server),
        acceptor_(context_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    tls_.use_certificate_chain_file(certificate.certificate().string());
    tls_.use_private_key_file(certificate.key().string(), ssl::context::pem);
    // The accept loop is queued before the thread starts running the context, so no connection
    // arrives before something is accepting.
    boost::asio::co_spawn(context_, accept_loop(), boost::asio::detached);
    thread_ = std::thread([this] { context_.run(); });
  }
  // The context must be stopped before the join: the accept loop stays pending, so run() would
  // never return and the join would block.
  ~TlsUpstream() {
    context_.stop();
    thread_.join();
  }
  std::string url() const {
    return "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v1/chat/completions";
  }
  // The counters are atomics because the upstream thread bumps them while the test thread reads
  // them.
  int requests() const { return requests_.load(); }
  // Handshakes that resumed an earlier session.
  int resumed() const { return resumed_.load(); }

 private:
  boost::asio::awaitable<void> accept_loop() {
    for (;;) {
      // With as_tuple an accept error comes back as a value rather than a throw, and it ends the
      // loop.
      auto [ec, socket] = co_await acceptor_.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) co_return;
      boost::asio::co_spawn(context_, serve(std::move(socket)), boost::asio::detached);
    }
  }
  boost::asio::awaitable<void> serve(tcp::socket socket) {
    using boost::asio::as_tuple;
    using boost::asio::use_awaitable;
    ssl::stream<tcp::socket> stream(std::move(socket), tls_);
    // A failed handshake, such as a client refusing the certificate, drops the connection before
    // any request is counted.
    auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, as_tuple(use_awaitable));
    if (ec) co_return;
    if (SSL_session_reused(stream.native_handle()) == 1) ++resumed_;
    // The buffer outlives each request because read_until may read past the blank line into the
    // body or the next request.
    std::string buffer;
    for (;;) {
      auto [read_ec, n] = co_await boost::asio::async_read_until(stream, boost::asio::dynamic_buffer(buffer),
                                                                 "\r\n\r\n", as_tuple(use_awaitable));
      if (read_ec) co_return;
      const std::size_t at = buffer.find("content-length: ");
      // "content-length: " is 16 characters, and stoul stops at the "\r" after the digits. A
      // request without that lowercase header is taken to have no body.
      std::size_t length = at == std::string::npos ? 0 : std::stoul(buffer.substr(at + 16));
      // n covers the headers through the blank line. If n is 100, length is 13 and 105 bytes are
      // buffered, exactly 8 more are read.
      if (buffer.size() < n + length) {
        auto [body_ec, m] = co_await boost::asio::async_read(
            stream, boost::asio::dynamic_buffer(buffer),
            boost::asio::transfer_exactly(n + length - buffer.size()), as_tuple(use_awaitable));
        if (body_ec) co_return;
      }
      // Only this request is erased, so any bytes of a following request stay for the next loop.
      buffer.erase(0, n + length);
      ++requests_;
      // The body "secure" is 6 bytes, matching the declared content-length.
      const std::string answer = std::string("HTTP/1.1 200 OK\r\ncontent-length: 6\r\n") +
                                 (close_each_ ? "connection: close\r\n" : "") + "\r\nsecure";
      auto [write_ec, w] =
          co_await boost::asio::async_write(stream, boost::asio::buffer(answer), as_tuple(use_awaitable));
      if (write_ec) co_return;
      // Shutting down after each answer makes the client open a new connection for its next
      // request, which the resumption test counts on.
      if (close_each_) {
        co_await stream.async_shutdown(as_tuple(use_awaitable));
        co_return;
      }
    }
  }

  bool close_each_;
  // The context is declared before tls_ and acceptor_ because members are built in declaration
  // order and the acceptor is constructed on it.
  boost::asio::io_context context_;
  ssl::context tls_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<int> requests_{0};
  std::atomic<int> resumed_{0};
};

class TlsTest : public ClientTest {
 protected:
  void SetUp() override {
    if (!certificate_.made()) GTEST_FAIL() << "the openssl tool could not make a certificate";
  }
  TestCertificate certificate_;
};

TEST_F(TlsTest, ExchangesWithATrustedUpstream) {
  TlsUpstream upstream(certificate_);
  ClientSettings settings;
  // The client trusts the test's own certificate as its certificate-authority file.
  settings.ca_file = certificate_.certificate().string();
  auto client = make_client(settings);
  auto replies = fetch_from_each(client, upstream.url(), {0, 1});
  ASSERT_TRUE(replies.has_value()) << replies.error();
  EXPECT_THAT(*replies, ::testing::ElementsAre(Reply{200, "secure"}, Reply{200, "secure"}));
  EXPECT_EQ(upstream.requests(), 2);
}

TEST_F(TlsTest, AnUntrustedCertificateIsAConnectFailure) {
  TlsUpstream upstream(certificate_);
  // Default settings give no certificate-authority file for the test certificate, so the handshake
  // is refused.
  auto client = make_client();
  auto answer = run(client->open(post(upstream.url())));
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->has_value());
  const ClientError& error = answer->error();
  EXPECT_TRUE(error.connect) << error.debug;
  EXPECT_FALSE(error.timeout || error.body) << error.debug;
  EXPECT_EQ(error.message, "error sending request for url (" + upstream.url() + ")");
  EXPECT_THAT(error.causes, ::testing::Contains(::testing::HasSubstr("certificate")));
  // No request arrived because the connection failed at the handshake.
  EXPECT_EQ(upstream.requests(), 0);
}

TEST_F(TlsTest, ANewConnectionResumesTheSessionOfAnEarlierOne) {
  TlsUpstream upstream(certificate_, /*close_each=*/true);
  ClientSettings settings;
  settings.ca_file = certificate_.certificate().string();
  auto client = make_client(settings);
  for (int i = 0; i < 3; ++i) {
    auto fetched = run(client->fetch(post(upstream.url())));
    ASSERT_TRUE(fetched && fetched->has_value())
        << (fetched && !fetched->has_value() ? fetched->error().debug : "");
    EXPECT_EQ((*fetched)->body.value_or(""), "secure");
  }
  EXPECT_EQ(upstream.requests(), 3);
  // Each request had a connection of its own; all but the first resumed.
  EXPECT_EQ(upstream.resumed(), 2);
}

}  // namespace
}  // namespace lorvanta::client::testing
