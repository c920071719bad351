/*
 * Table-driven tests of the two origin functions. is_loopback_origin gets a bare Origin value and
 * must accept only a lowercase http or https scheme, a loopback host and an optional decimal port,
 * with nothing before or after them. allowed_origin reads a request's Origin headers and yields
 * "*", the origin exactly as sent, or nothing. Each row carries a name that the instantiation
 * lambdas turn into the test name, so a failing row is reported by that name.
 */
#include "server/origin_rule.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/row_printer.hpp"

namespace lorvanta::server {
namespace {

// One row: the test name, the raw Origin text and the result is_loopback_origin should give.
struct OriginCase {
  std::string name;
  std::string origin;
  bool loopback;
};

// gtest finds PrintTo by argument-dependent lookup when it shows a failing parameter, and
// print_row formats the row.
void PrintTo(const OriginCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class LoopbackOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(LoopbackOrigin, OnlySchemeLoopbackHostAndPort) {
  EXPECT_EQ(is_loopback_origin(GetParam().origin), GetParam().loopback);
}

// Accepted forms: localhost in any letter case; any 127.x.y.z address written as four plain
// decimal octets; and bracketed ::1 in its short or long spelling. Each may carry a port up to
// 65535.
INSTANTIATE_TEST_SUITE_P(
    Loopback, LoopbackOrigin,
    ::testing::Values(OriginCase{"Localhost", "http://localhost", true},
                      OriginCase{"LocalhostWithPort", "http://localhost:5173", true},
                      OriginCase{"LocalhostAnyCaseOverHttps", "https://LocalHost:443", true},
                      OriginCase{"Ipv4Loopback", "http://127.0.0.1:3000", true},
                      OriginCase{"EndOfTheLoopbackNet", "http://127.255.255.254", true},
                      OriginCase{"Ipv6Loopback", "http://[::1]:8080", true},
                      OriginCase{"Ipv6LoopbackLongForm", "https://[0:0:0:0:0:0:0:1]", true},
                      OriginCase{"HighestPort", "http://localhost:65535", true}),
    [](const auto& info) { return info.param.name; });

// Rejected forms: non-origin values such as "null" and the empty string; hosts that only contain
// or extend localhost; any path, query, user info or trailing slash; empty, signed, doubled or
// out-of-range ports; other or upper-case schemes; IPv4 outside 127/8 or in short, decimal, hex or
// zero-padded spellings; IPv6 other than bracketed ::1; and surrounding or inner blanks.
INSTANTIATE_TEST_SUITE_P(
    Foreign, LoopbackOrigin,
    ::testing::Values(
        OriginCase{"Null", "null", false}, OriginCase{"Empty", "", false},
        OriginCase{"OtherName", "https://attacker.example", false},
        OriginCase{"LocalhostAsLabel", "http://localhost.attacker.example", false},
        OriginCase{"LocalhostWithTrailingDot", "http://localhost.", false},
        OriginCase{"UnderLocalhost", "http://app.localhost", false},
        OriginCase{"TrailingSlash", "http://localhost/", false},
        OriginCase{"Path", "http://localhost:8080/page", false},
        OriginCase{"Query", "http://localhost?x", false},
        OriginCase{"UserInfo", "http://user@localhost", false},
        OriginCase{"LocalhostAsUserInfo", "http://localhost@attacker.example", false},
        OriginCase{"PortAsUserInfo", "http://localhost:80@attacker.example", false},
        OriginCase{"EmptyPort", "http://localhost:", false},
        OriginCase{"PortTooLarge", "http://localhost:65536", false},
        OriginCase{"SignedPort", "http://localhost:+80", false},
        OriginCase{"TwoPorts", "http://localhost:80:80", false},
        OriginCase{"OtherScheme", "ftp://localhost", false}, OriginCase{"FileScheme", "file://", false},
        OriginCase{"SchemeInUpperCase", "HTTP://localhost", false},
        OriginCase{"NoSlashes", "http:localhost", false}, OriginCase{"NoHost", "http://", false},
        OriginCase{"OutsideTheLoopbackNet", "http://128.0.0.1", false},
        OriginCase{"PrivateAddress", "http://192.168.1.5:8080", false},
        OriginCase{"Wildcard", "http://0.0.0.0:8080", false},
        OriginCase{"LeadingZeroOctet", "http://127.0.0.01", false},
        OriginCase{"ShortIpv4", "http://127.1", false}, OriginCase{"DecimalIpv4", "http://2130706433", false},
        OriginCase{"HexIpv4", "http://0x7f.0.0.1", false}, OriginCase{"OtherIpv6", "http://[::2]", false},
        OriginCase{"MappedIpv4", "http://[::ffff:127.0.0.1]", false},
        OriginCase{"Ipv6Zone", "http://[::1%25lo]", false},
        OriginCase{"Ipv6WithoutBrackets", "http://::1", false},
        OriginCase{"UnclosedBracket", "http://[::1", false},
        OriginCase{"Ipv4InBrackets", "http://[127.0.0.1]", false},
        OriginCase{"LeadingBlank", " http://localhost", false},
        OriginCase{"TrailingBlank", "http://localhost ", false},
        OriginCase{"TwoOriginsInOne", "http://localhost http://attacker.example", false}),
    [](const auto& info) { return info.param.name; });

// Headers are kept as an ordered list of pairs so a row can repeat Origin. allowed holds the
// expected result, where nullopt means no allow-origin value.
struct AllowCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> allowed;
};

void PrintTo(const AllowCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class AllowedOrigin : public ::testing::TestWithParam<AllowCase> {};

// Adds the pairs in order to a HeaderList, so repeated Origin headers all reach allowed_origin.
TEST_P(AllowedOrigin, AnyWithoutOriginTheOriginItselfWhenLoopbackElseNone) {
  net::HeaderList headers;
  for (const auto& [name, value] : GetParam().headers) headers.add(name, value);
  EXPECT_EQ(allowed_origin(headers), GetParam().allowed);
}

// With no Origin header the answer is "*". A single loopback Origin is echoed byte for byte, even
// with upper case and a zero-padded port. The header name matches in any case. Two Origin headers
// yield nothing, even when both are loopback.
INSTANTIATE_TEST_SUITE_P(
    Rows, AllowedOrigin,
    ::testing::Values(AllowCase{"NoHeaders", {}, "*"},
                      AllowCase{"NoOrigin", {{"host", "attacker.example"}}, "*"},
                      AllowCase{"Loopback", {{"origin", "http://localhost:5173"}}, "http://localhost:5173"},
                      AllowCase{
                          "EchoedAsSent", {{"Origin", "http://LOCALHOST:0080"}}, "http://LOCALHOST:0080"},
                      AllowCase{"NameInAnyCase", {{"ORIGIN", "http://[::1]:1"}}, "http://[::1]:1"},
                      AllowCase{"Foreign", {{"origin", "https://attacker.example"}}, std::nullopt},
                      AllowCase{"Null", {{"origin", "null"}}, std::nullopt},
                      AllowCase{"Empty", {{"origin", ""}}, std::nullopt},
                      AllowCase{"TwoLoopbackOrigins",
                                {{"origin", "http://localhost"}, {"origin", "http://127.0.0.1"}},
                                std::nullopt},
                      AllowCase{"LoopbackThenForeign",
                                {{"origin", "http://localhost"}, {"Origin", "https://attacker.example"}},
                                std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lorvanta::server
