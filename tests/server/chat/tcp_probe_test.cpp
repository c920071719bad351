#include "server/chat/tcp_probe.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace lorvanta::server::chat {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Runs one probe to its end and returns the lines it logged.
std::vector<std::string> probe(const std::string& address) {
  testing::LogCapture::get().take();
  asio::io_context context;
  spawn_tcp_probe(context.get_executor(), address);
  context.run();
  return testing::LogCapture::get().take();
}

std::string line(const std::string& level, const std::string& text) {
  return level + " lorvanta::server: " + text;
}

unsigned short closed_port() {
  asio::io_context context;
  tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

TEST(TcpProbeTest, RefusedIsUnreachableWithTheSystemsText) {
  const std::string address = "127.0.0.1:" + std::to_string(closed_port());
  EXPECT_EQ(probe(address),
            std::vector<std::string>{line(
                "ERROR", "TCP probe " + address + " \u2192 unreachable: Connection refused (os error 111)")});
}

TEST(TcpProbeTest, ListeningHostIsReachable) {
  asio::io_context context;
  tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string port = std::to_string(acceptor.local_endpoint().port());
  for (const std::string& address : {"127.0.0.1:" + port, "localhost:" + port}) {
    EXPECT_EQ(probe(address),
              std::vector<std::string>{line("INFO", "TCP probe " + address + " \u2192 reachable")});
  }
}

TEST(TcpProbeTest, Ipv6LiteralInBrackets) {
  asio::io_context context;
  boost::system::error_code ec;
  tcp::acceptor acceptor(context);
  acceptor.open(tcp::v6(), ec);
  if (!ec) acceptor.bind({asio::ip::make_address("::1"), 0}, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) GTEST_SKIP() << "no IPv6 loopback: " << ec.message();
  const std::string address = "[::1]:" + std::to_string(acceptor.local_endpoint().port());
  EXPECT_EQ(probe(address),
            std::vector<std::string>{line("INFO", "TCP probe " + address + " \u2192 reachable")});
}

TEST(TcpProbeTest, PortThatIsNoNumberIsUnreachable) {
  EXPECT_EQ(probe("127.0.0.1:https"),
            std::vector<std::string>{
                line("ERROR", "TCP probe 127.0.0.1:https \u2192 unreachable: invalid port value")});
}

// A listening socket whose accept queue is full drops further connection
// attempts, as a host behind a filter does; this one takes the probe's 5 s.
TEST(TcpProbeTest, DroppedAttemptTimesOut) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t size = sizeof where;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&where), &size), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(s, reinterpret_cast<sockaddr*>(&where), sizeof where);
    fillers.push_back(s);
  }
  const std::string address = "127.0.0.1:" + std::to_string(ntohs(where.sin_port));
  EXPECT_EQ(probe(address),
            std::vector<std::string>{line("ERROR", "TCP probe " + address + " \u2192 timed out (5s)")});
  for (int s : fillers) ::close(s);
  ::close(listener);
}

}  // namespace
}  // namespace lorvanta::server::chat
