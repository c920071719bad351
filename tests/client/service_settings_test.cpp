// The settings the service's two kinds of client are built with, and the TCP
// keep-alive of those settings on the connections libcurl makes.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdint>
#include <filesystem>
#include <limits>

#include "client/client_fixture.hpp"
#include "support/row_printer.hpp"

namespace lorvanta::client::testing {
namespace {

using namespace std::chrono_literals;

enum class Factory { service, timeout_only };

struct FactoryCase {
  const char* name;
  Factory factory;
  std::uint64_t whole_exchange_secs;
  ClientSettings expected;
};

void PrintTo(const FactoryCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

std::expected<std::shared_ptr<HttpClient>, std::string> make(Factory factory, std::uint64_t secs) {
  auto workers = lorvanta::testing::shared_runtime().worker_contexts();
  return factory == Factory::service ? make_service_client(secs, std::move(workers))
                                     : make_timeout_only_client(secs, std::move(workers));
}

// The settings a client of the factory's was built with; fails the test when it has none.
std::optional<ClientSettings> settings_of(Factory factory, std::uint64_t secs) {
  auto client = make(factory, secs);
  if (!client) {
    ADD_FAILURE() << client.error();
    return std::nullopt;
  }
  auto curl = std::dynamic_pointer_cast<CurlHttpClient>(*client);
  if (!curl) {
    ADD_FAILURE() << "not a CurlHttpClient";
    return std::nullopt;
  }
  return curl->settings();
}

class ClientFactoryTest : public ::testing::TestWithParam<FactoryCase> {};

TEST_P(ClientFactoryTest, BuildsTheClientWithItsSettings) {
  const auto settings = settings_of(GetParam().factory, GetParam().whole_exchange_secs);
  ASSERT_TRUE(settings.has_value());
  const ClientSettings& expected = GetParam().expected;
  EXPECT_EQ(settings->whole_exchange_timeout, expected.whole_exchange_timeout);
  EXPECT_EQ(settings->connect_timeout, expected.connect_timeout);
  EXPECT_EQ(settings->idle_max_age, expected.idle_max_age);
  EXPECT_EQ(settings->tcp_keepalive, expected.tcp_keepalive);
  EXPECT_EQ(settings->ca_file, expected.ca_file);
}

// Past this the whole-exchange limit in milliseconds would not fit libcurl's long on
// every platform; no exchange comes near it.
constexpr std::chrono::seconds kLongestExchange{std::uint64_t{1} << 21};

INSTANTIATE_TEST_SUITE_P(
    Factories, ClientFactoryTest,
    ::testing::Values(FactoryCase{"Service", Factory::service, 120, {120s, 10s, 30s, 15s, ""}},
                      FactoryCase{"ServiceWithALimitBeyondReach",
                                  Factory::service,
                                  std::numeric_limits<std::uint64_t>::max(),
                                  {kLongestExchange, 10s, 30s, 15s, ""}},
                      FactoryCase{"TimeoutOnly", Factory::timeout_only, 300, {300s, {}, {}, {}, ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// What the kernel holds of TCP keep-alive for a socket.
struct KeepAlive {
  int on = -1;
  int idle_secs = -1;
  int interval_secs = -1;
  friend bool operator==(const KeepAlive&, const KeepAlive&) = default;
};

void PrintTo(const KeepAlive& k, std::ostream* out) {
  *out << "{on " << k.on << ", idle " << k.idle_secs << " s, interval " << k.interval_secs << " s}";
}

// The keep-alive of each socket of this process connected to 127.0.0.1:`port`.
std::vector<KeepAlive> keepalive_towards(unsigned short port) {
  std::vector<KeepAlive> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET)
      continue;
    if (ntohs(peer.sin_port) != port || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) continue;
    KeepAlive k;
    socklen_t size = sizeof(int);
    ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &k.on, &size);
    size = sizeof(int);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &k.idle_secs, &size);
    size = sizeof(int);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &k.interval_secs, &size);
    found.push_back(k);
  }
  return found;
}

struct KeepAliveCase {
  const char* name;
  Factory factory;
  bool on;  // with the kernel's own times when off
};

void PrintTo(const KeepAliveCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class KeepAliveTest : public ClientTest, public ::testing::WithParamInterface<KeepAliveCase> {};

// The settings are the factory's; the client made from them takes no proxy from
// this process's environment, so the call goes straight to the upstream.
TEST_P(KeepAliveTest, ReachesTheConnection) {
  const auto settings = settings_of(GetParam().factory, 120);
  ASSERT_TRUE(settings.has_value());
  MockUpstream upstream;
  auto client = make_client(*settings);
  auto replies = fetch_from_each(client, upstream.url(), {0});
  ASSERT_TRUE(replies.has_value()) << replies.error();
  // The pooled connection is still open.
  const auto found = keepalive_towards(upstream.port());
  ASSERT_EQ(found.size(), 1u);
  if (GetParam().on) {
    EXPECT_EQ(found[0], (KeepAlive{1, 15, 15}));
  } else {
    EXPECT_EQ(found[0].on, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Factories, KeepAliveTest,
                         ::testing::Values(KeepAliveCase{"Service", Factory::service, true},
                                           KeepAliveCase{"TimeoutOnly", Factory::timeout_only, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lorvanta::client::testing
