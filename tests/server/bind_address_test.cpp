/*
 * Checks parse_socket_address against a table of texts, each row naming the text
 * socket_address_text must give back or marking the input as refused. The accepted rows are
 * numeric IPv4 and bracketed IPv6 addresses, a zone suffix included, with a decimal port from 0 to
 * 65535. Host names, missing, empty or signed ports, unbracketed IPv6, bracketed IPv4,
 * leading-zero octets and stray blanks are refused.
 */
#include "server/bind_address.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/row_printer.hpp"

namespace lorvanta::server {
namespace {

// One table row; name also becomes the gtest case name through the instantiation's last lambda.
struct AddressCase {
  std::string name;
  std::string text;
  std::optional<std::string> shown;  // the text form; nullopt: refused
};

// Lets gtest print a failing row through the shared row printer instead of as raw bytes.
void PrintTo(const AddressCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class SocketAddressParse : public ::testing::TestWithParam<AddressCase> {};

TEST_P(SocketAddressParse, AcceptsOnlyAddressAndPort) {
  const auto parsed = parse_socket_address(GetParam().text);
  if (!GetParam().shown) {
    // gtest evaluates the streamed message only when the expectation fails, so *parsed is read
    // only when a value is present; it then shows what the refused text wrongly parsed to.
    EXPECT_FALSE(parsed.has_value()) << socket_address_text(*parsed);
    return;
  }
  // ASSERT stops the test here, so *parsed below is never read from an empty optional.
  ASSERT_TRUE(parsed.has_value());
  // Comparing the printed form rather than the input lets Ipv6Full check that the full IPv6 form
  // is shown compressed, 2001:db8:0:0:0:0:0:1 becoming 2001:db8::1.
  EXPECT_EQ(socket_address_text(*parsed), *GetParam().shown);
}

// Row names become test names through the last lambda, so each must be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SocketAddressParse,
                         ::testing::Values(AddressCase{"Default", "127.0.0.1:8080", "127.0.0.1:8080"},
                                           AddressCase{"Wildcard", "0.0.0.0:80", "0.0.0.0:80"},
                                           AddressCase{"PortZero", "127.0.0.1:0", "127.0.0.1:0"},
                                           AddressCase{"HighestPort", "127.0.0.1:65535", "127.0.0.1:65535"},
                                           AddressCase{"Ipv6Loopback", "[::1]:8080", "[::1]:8080"},
                                           AddressCase{"Ipv6Wildcard", "[::]:9000", "[::]:9000"},
                                           AddressCase{"Ipv6Full", "[2001:db8:0:0:0:0:0:1]:1",
                                                       "[2001:db8::1]:1"},
                                           AddressCase{"Ipv6Scope", "[fe80::1%2]:80", "[fe80::1%2]:80"},
                                           AddressCase{"HostName", "localhost:8080", std::nullopt},
                                           AddressCase{"NoPort", "127.0.0.1", std::nullopt},
                                           AddressCase{"EmptyPort", "127.0.0.1:", std::nullopt},
                                           AddressCase{"PortTooLarge", "127.0.0.1:65536", std::nullopt},
                                           AddressCase{"SignedPort", "127.0.0.1:+80", std::nullopt},
                                           AddressCase{"ThreeParts", "127.0.1:80", std::nullopt},
                                           AddressCase{"LeadingZeroOctet", "127.0.0.01:80", std::nullopt},
                                           AddressCase{"Ipv6WithoutBrackets", "::1:8080", std::nullopt},
                                           AddressCase{"Ipv4InBrackets", "[127.0.0.1]:80", std::nullopt},
                                           AddressCase{"Blank", " 127.0.0.1:80", std::nullopt},
                                           AddressCase{"Empty", "", std::nullopt}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lorvanta::server
