// Finding an engine socket by the two ends libcurl names its connection with.

#include "client/socket_names.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace lorvanta::client::testing {
namespace {

// A loopback listener; each connect() opens a socket to it, its connect begun.
class SocketNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener_, 0);
    peer_.sin_family = AF_INET;
    peer_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&peer_), sizeof peer_), 0);
    socklen_t size = sizeof peer_;
    ASSERT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&peer_), &size), 0);
    ASSERT_EQ(::listen(listener_, 16), 0);
  }
  void TearDown() override {
    for (int fd : open_) ::close(fd);
    ::close(listener_);
  }

  // A socket the names are told of before its connect, as the engine's open hook does.
  int open_socket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    names_.opened(fd, reinterpret_cast<const sockaddr*>(&peer_), sizeof peer_);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&peer_), sizeof peer_), 0);
    open_.push_back(fd);
    return fd;
  }
  void close_socket(int fd) {
    std::erase(open_, fd);
    ::close(fd);
  }

  // The ends as libcurl names them when it hands the connection to a transfer.
  ConnectionEnds ends_of(int fd) const {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size), 0);
    return ConnectionEnds{"127.0.0.1", ntohs(local.sin_port), "127.0.0.1", ntohs(peer_.sin_port)};
  }

  SocketNames names_;
  int listener_ = -1;
  sockaddr_in peer_{};
  std::vector<int> open_;
};

TEST_F(SocketNamesTest, FindsEachSocketByItsEnds) {
  const int first = open_socket();
  const int second = open_socket();
  const ConnectionEnds first_ends = ends_of(first);
  EXPECT_EQ(names_.find(ends_of(second)), second);
  EXPECT_EQ(names_.find(first_ends), first);
  EXPECT_EQ(names_.find_named(first_ends), first);

  ConnectionEnds other_peer = first_ends;
  other_peer.peer_port = first_ends.peer_port == 1 ? 2 : 1;
  EXPECT_EQ(names_.find(other_peer), -1);
  ConnectionEnds other_ip = first_ends;
  other_ip.local_ip = "127.0.0.2";
  EXPECT_EQ(names_.find(other_ip), -1);
}

TEST_F(SocketNamesTest, AForgottenSocketIsNotFound) {
  const int fd = open_socket();
  const ConnectionEnds ends = ends_of(fd);
  ASSERT_EQ(names_.find(ends), fd);
  names_.forget(fd);
  EXPECT_EQ(names_.find(ends), -1);
  EXPECT_EQ(names_.find_named(ends), -1);
}

// libcurl may close a socket without the close hook: its name stays behind until
// a new socket comes on its number.
TEST_F(SocketNamesTest, ANewSocketOnTheNumberOfOneClosedUntoldTakesItsPlace) {
  const int stale = open_socket();
  const ConnectionEnds stale_ends = ends_of(stale);
  ASSERT_EQ(names_.find(stale_ends), stale);
  close_socket(stale);
  const int next = open_socket();
  // The kernel gives the lowest free number, unless another thread took it in between.
  if (next != stale) GTEST_SKIP() << "the number was taken by another descriptor";
  EXPECT_EQ(names_.find(stale_ends), -1);
  EXPECT_EQ(names_.find(ends_of(next)), next);
}

TEST_F(SocketNamesTest, ASocketClosedBeforeItWasNamedIsDropped) {
  const int fd = open_socket();
  const ConnectionEnds ends = ends_of(fd);
  close_socket(fd);
  EXPECT_EQ(names_.find(ends), -1);
  const int next = open_socket();
  EXPECT_EQ(names_.find(ends_of(next)), next);
}

}  // namespace
}  // namespace lorvanta::client::testing
