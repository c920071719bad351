/*
 * Tests three host checks against addresses parsed from text. listens_on_loopback looks at the
 * listening address alone, host_allowed checks one Host value against a listening address, and
 * request_host_allowed checks a whole http::Request carrying an optional authority and any number
 * of Host headers. The rows show that a listener outside loopback accepts any name. A loopback
 * listener accepts only "localhost" in any case, loopback literals and the listening address
 * itself, each with an optional, strictly formed port.
 */
#include "server/host_rule.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/row_printer.hpp"

namespace lorvanta::server {
namespace {

// A text that fails to parse records a test failure that names the text. It still returns a
// default SocketAddress, so the row runs on instead of reading an empty optional.
SocketAddress address(std::string_view text) {
  auto parsed = parse_socket_address(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(SocketAddress{});
}

struct ListenCase {
  std::string name;
  std::string listening;
  bool loopback;
};

void PrintTo(const ListenCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class ListensOnLoopback : public ::testing::TestWithParam<ListenCase> {};

TEST_P(ListensOnLoopback, LoopbackNetsOnly) {
  EXPECT_EQ(listens_on_loopback(address(GetParam().listening)), GetParam().loopback);
}

INSTANTIATE_TEST_SUITE_P(Rows, ListensOnLoopback,
                         ::testing::Values(ListenCase{"Default", "127.0.0.1:8080", true},
                                           ListenCase{"OtherLoopback", "127.8.9.10:1", true},
                                           ListenCase{"Ipv6Loopback", "[::1]:8080", true},
                                           ListenCase{"MappedLoopback", "[::ffff:127.0.0.1]:8080", true},
                                           ListenCase{"Wildcard", "0.0.0.0:8080", false},
                                           ListenCase{"Ipv6Wildcard", "[::]:8080", false},
                                           ListenCase{"PrivateAddress", "192.168.1.5:8080", false},
                                           ListenCase{"MappedPrivate", "[::ffff:192.168.1.5]:8080", false},
                                           ListenCase{"Ipv6Other", "[2001:db8::1]:8080", false}),
                         [](const auto& info) { return info.param.name; });

struct HostCase {
  std::string name;
  std::string listening;
  std::string host;
  bool allowed;
};

void PrintTo(const HostCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class HostAllowed : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostAllowed, LoopbackNamesAndTheListeningAddress) {
  EXPECT_EQ(host_allowed(GetParam().host, address(GetParam().listening)), GetParam().allowed);
}

// Listening address for most rows, so those rows exercise the strict loopback rules.
constexpr const char* kLoopback = "127.0.0.1:8080";

// Rows that must pass. The port in the Host may differ from the listening one ("localhost:1"), and
// any 127.x.x.x literal is accepted. On a wildcard or private listener every value passes, even an
// empty one.
INSTANTIATE_TEST_SUITE_P(
    Served, HostAllowed,
    ::testing::Values(HostCase{"Localhost", kLoopback, "localhost", true},
                      HostCase{"LocalhostAnyCaseWithPort", kLoopback, "LocalHost:8080", true},
                      HostCase{"LocalhostOtherPort", kLoopback, "localhost:1", true},
                      HostCase{"ListeningAddress", kLoopback, "127.0.0.1:8080", true},
                      HostCase{"ListeningAddressWithoutPort", kLoopback, "127.0.0.1", true},
                      HostCase{"OtherLoopbackAddress", kLoopback, "127.3.4.5:8080", true},
                      HostCase{"Ipv6Loopback", kLoopback, "[::1]:8080", true},
                      HostCase{"Ipv6LoopbackWithoutPort", kLoopback, "[::1]", true},
                      HostCase{"Ipv4OnIpv6Listener", "[::1]:8080", "127.0.0.1:8080", true},
                      HostCase{"Ipv6OnIpv6Listener", "[::1]:8080", "[::1]:8080", true},
                      HostCase{"OtherLoopbackListener", "127.0.0.2:9000", "127.0.0.2:9000", true},
                      HostCase{"MappedListeningAddress", "[::ffff:127.0.0.1]:8080", "[::ffff:127.0.0.1]:8080",
                               true},
                      HostCase{"AnyNameOnWildcard", "0.0.0.0:8080", "rebound.example:8080", true},
                      HostCase{"AnythingOnWildcard", "0.0.0.0:8080", "", true},
                      HostCase{"AnyNameOnIpv6Wildcard", "[::]:8080", "rebound.example", true},
                      HostCase{"AnyNameOnOtherAddress", "192.168.1.5:8080", "rebound.example", true}),
    [](const auto& info) { return info.param.name; });

// Rows that must be refused on a loopback listener. They include near-misses of "localhost"
// (trailing dot, subdomain, extra labels), non-canonical IPv4 (two-part, leading zero), IPv6 with
// a zone or without brackets, and malformed ports (empty, above 65535, non-digits). Junk after the
// bracket, user info, comma lists and a trailing blank are refused too. The mapped form is refused
// here although it passes when it is itself the listening address.
INSTANTIATE_TEST_SUITE_P(
    Refused, HostAllowed,
    ::testing::Values(HostCase{"OtherName", kLoopback, "rebound.example:8080", false},
                      HostCase{"OtherNameWithoutPort", kLoopback, "rebound.example", false},
                      HostCase{"LocalhostWithTrailingDot", kLoopback, "localhost.:8080", false},
                      HostCase{"UnderLocalhost", kLoopback, "app.localhost:8080", false},
                      HostCase{"LocalhostAsLabel", kLoopback, "localhost.rebound.example", false},
                      HostCase{"PrivateAddress", kLoopback, "192.168.1.5:8080", false},
                      HostCase{"Wildcard", kLoopback, "0.0.0.0:8080", false},
                      HostCase{"ShortIpv4", kLoopback, "127.1:8080", false},
                      HostCase{"LeadingZeroOctet", kLoopback, "127.0.0.01", false},
                      HostCase{"MappedLoopbackNotListenedOn", kLoopback, "[::ffff:127.0.0.1]:8080", false},
                      HostCase{"Ipv6Zone", kLoopback, "[::1%lo]:8080", false},
                      HostCase{"Ipv6WithoutBrackets", kLoopback, "::1", false},
                      HostCase{"Empty", kLoopback, "", false},
                      HostCase{"EmptyPort", kLoopback, "localhost:", false},
                      HostCase{"PortTooLarge", kLoopback, "localhost:65536", false},
                      HostCase{"PortNotDigits", kLoopback, "localhost:80x", false},
                      HostCase{"AfterIpv6Bracket", kLoopback, "[::1]x", false},
                      HostCase{"UserInfo", kLoopback, "user@localhost", false},
                      HostCase{"TwoHostsInOne", kLoopback, "localhost, rebound.example", false},
                      HostCase{"TrailingBlank", kLoopback, "localhost ", false},
                      HostCase{"OtherNameOnIpv6Listener", "[::1]:8080", "rebound.example", false},
                      HostCase{"OtherNameOnMappedListener", "[::ffff:127.0.0.1]:8080", "rebound.example",
                               false}),
    [](const auto& info) { return info.param.name; });

// Authority stays unset in rows that give none, and hosts become one Host header each, in order.
struct RequestCase {
  std::string name;
  std::optional<std::string> authority;
  std::vector<std::string> hosts;
  bool allowed;
};

void PrintTo(const RequestCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class RequestHostAllowed : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestHostAllowed, EveryHostTheRequestNamesMustBeAllowed) {
  http::Request request;
  request.authority = GetParam().authority;
  // An unrelated header comes first, so the Host values must be found by name among other headers.
  request.headers.add("accept", "*/*");
  for (const std::string& host : GetParam().hosts) request.headers.add("Host", host);
  EXPECT_EQ(request_host_allowed(request, address(kLoopback)), GetParam().allowed);
  // Every row, including the refused ones, must pass on a wildcard listener.
  EXPECT_TRUE(request_host_allowed(request, address("0.0.0.0:8080")));
}

// A request that names no host at all is allowed. A single refused value anywhere, whether in the
// authority or in any Host header, refuses the whole request, and so does an empty Host header.
INSTANTIATE_TEST_SUITE_P(
    Rows, RequestHostAllowed,
    ::testing::Values(
        RequestCase{"NamesNoHost", std::nullopt, {}, true},
        RequestCase{"LoopbackHost", std::nullopt, {"localhost:8080"}, true},
        RequestCase{"OtherHost", std::nullopt, {"rebound.example:8080"}, false},
        RequestCase{"LoopbackAuthority", "127.0.0.1:8080", {}, true},
        RequestCase{"OtherAuthority", "rebound.example:8080", {}, false},
        RequestCase{"AuthorityAndHostAgree", "localhost:8080", {"localhost:8080"}, true},
        RequestCase{"OtherHostBesideLoopbackAuthority", "localhost:8080", {"rebound.example"}, false},
        RequestCase{"OtherAuthorityBesideLoopbackHost", "rebound.example", {"localhost"}, false},
        RequestCase{"SecondHostOther", std::nullopt, {"localhost", "rebound.example"}, false},
        RequestCase{"EmptyHost", std::nullopt, {""}, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lorvanta::server
