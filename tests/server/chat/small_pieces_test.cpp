// The probe address and the elapsed seconds of the lines.

#include <gtest/gtest.h>

#include <thread>

#include "server/chat/elapsed.hpp"
#include "server/chat/probe_address.hpp"
#include "support/row_printer.hpp"

namespace lorvanta::server::chat {
namespace {

struct ProbeCase {
  std::string name;
  std::string url;
  std::string address;
};

void PrintTo(const ProbeCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class ProbeAddressTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeAddressTest, HostAndItsPortElse443) {
  EXPECT_EQ(probe_address(GetParam().url), GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProbeAddressTest,
    ::testing::Values(ProbeCase{"Https", "https://api.example.com/v1", "api.example.com:443"},
                      ProbeCase{"Http", "http://127.0.0.2/v1", "127.0.0.2:443"},
                      ProbeCase{"HttpsTwice", "https://https://h/v1", "h:443"},
                      ProbeCase{"HttpsThenHttp", "https://http://h/v1", "h:443"},
                      ProbeCase{"HttpThenHttpsStays", "http://https://h/v1", "https:443"},
                      ProbeCase{"OwnPort", "https://h:8443/v1", "h:8443"},
                      ProbeCase{"OwnPortIpv4", "http://127.0.0.1:8443/v1", "127.0.0.1:8443"},
                      ProbeCase{"OwnPortWithoutPath", "http://127.0.0.1:8443", "127.0.0.1:8443"},
                      ProbeCase{"OwnPortBeforeQuery", "http://127.0.0.1:8443?x=/y", "127.0.0.1:8443"},
                      ProbeCase{"EmptyPortIsTheDefault", "http://h:/v1", "h:443"},
                      ProbeCase{"NoPath", "http://h", "h:443"}, ProbeCase{"NoScheme", "h/v1", "h:443"},
                      ProbeCase{"NoSchemeOwnPort", "h:8443/v1", "h:8443"}, ProbeCase{"Empty", "", ":443"},
                      ProbeCase{"Ipv6", "http://[::1]/v1", "[::1]:443"},
                      ProbeCase{"Ipv6OwnPort", "http://[::1]:8443/v1", "[::1]:8443"},
                      ProbeCase{"Ipv6EmptyPort", "http://[::1]:/v1", "[::1]:443"},
                      ProbeCase{"UserInformationLeftOut", "https://user:p%40ss@127.0.0.1:8443/v1",
                                "127.0.0.1:8443"},
                      ProbeCase{"UserInformationWithoutPort", "https://user:pw@h/v1", "h:443"}),
    [](const auto& info) { return info.param.name; });

TEST(ElapsedTest, SecondsCountWholeSecondsAndFraction) {
  const float elapsed = seconds_since(Clock::now() - std::chrono::milliseconds(2500));
  EXPECT_GE(elapsed, 2.5f);
  EXPECT_LT(elapsed, 60.0f);
}

}  // namespace
}  // namespace lorvanta::server::chat
