// Proxies from the environment: which variable applies, the exceptions, and the
// request line a proxy receives.

#include <gmock/gmock.h>

#include "client/client_fixture.hpp"
#include "client/proxy_settings.hpp"
#include "support/row_printer.hpp"

namespace lorvanta::client::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// One row of the environment test: the variables handed to the client, and whether the request
// must reach the mock proxy instead of the origin.
struct EnvironmentCase {
  const char* name;
  Environment environment;  // "{proxy}" stands for the mock proxy's URL
  bool via_proxy;
};

// Gives gtest a readable form of a failing row through the shared row printer instead of raw
// bytes.
void PrintTo(const EnvironmentCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class ProxyEnvironmentTest : public ClientTest, public ::testing::WithParamInterface<EnvironmentCase> {};

TEST_P(ProxyEnvironmentTest, ChoosesTheProxyOrGoesDirect) {
  MockUpstream origin;
  MockUpstream proxy;
  // Built from the mock proxy's own port, so a row that picks the proxy sends its request
  // somewhere that records it.
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  Environment environment;
  // Values other than the placeholder pass through unchanged, such as the port-1 address in
  // LowerCaseWins, which nothing answers, so picking it would fail the fetch.
  for (auto [name, value] : GetParam().environment)
    environment[name] = value == "{proxy}" ? proxy_url : value;
  // Each row's environment goes to this client alone, so rows cannot affect each other.
  auto client = make_client({}, environment);
  ASSERT_TRUE(client);

  auto fetched = run(client->fetch(post(origin.url())));
  // The error's debug text is printed only when an answer came back as an error; a missing answer
  // prints nothing.
  ASSERT_TRUE(fetched && fetched->has_value())
      << (fetched && !fetched->has_value() ? fetched->error().debug : "");
  // Exactly one side must have seen the request, so the checks cover both the chosen route and the
  // route not taken.
  if (GetParam().via_proxy) {
    ASSERT_EQ(proxy.received().size(), 1u);
    EXPECT_TRUE(origin.received().empty());
    // Through a proxy the request line carries the origin's absolute URL; sent directly it carries
    // only the path.
    EXPECT_EQ(proxy.received()[0].request_line, "POST " + origin.url() + " HTTP/1.1");
  } else {
    EXPECT_TRUE(proxy.received().empty());
    ASSERT_EQ(origin.received().size(), 1u);
    EXPECT_EQ(origin.received()[0].request_line, "POST /v1/chat/completions HTTP/1.1");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyEnvironmentTest,
    ::testing::Values(
        EnvironmentCase{"None", {}, false},
        EnvironmentCase{"LowerCaseHttpProxy", {{"http_proxy", "{proxy}"}}, true},
        EnvironmentCase{"UpperCaseHttpProxy", {{"HTTP_PROXY", "{proxy}"}}, true},
        EnvironmentCase{
            "UpperCaseIgnoredUnderCgi", {{"HTTP_PROXY", "{proxy}"}, {"REQUEST_METHOD", "GET"}}, false},
        EnvironmentCase{
            "LowerCaseKeptUnderCgi", {{"http_proxy", "{proxy}"}, {"REQUEST_METHOD", "GET"}}, true},
        EnvironmentCase{"AllProxy", {{"ALL_PROXY", "{proxy}"}}, true},
        EnvironmentCase{
            "LowerCaseWins", {{"http_proxy", "{proxy}"}, {"HTTP_PROXY", "http://127.0.0.1:1"}}, true},
        EnvironmentCase{"HttpsProxyIsNotForHttp", {{"https_proxy", "{proxy}"}}, false},
        EnvironmentCase{"EmptyValueIsUnset", {{"http_proxy", ""}, {"HTTP_PROXY", "{proxy}"}}, true},
        EnvironmentCase{"NoProxyAddress", {{"http_proxy", "{proxy}"}, {"no_proxy", "127.0.0.1"}}, false},
        EnvironmentCase{
            "NoProxyRange", {{"http_proxy", "{proxy}"}, {"NO_PROXY", "10.0.0.0/8, 127.0.0.0/8"}}, false},
        EnvironmentCase{"NoProxyStar", {{"http_proxy", "{proxy}"}, {"no_proxy", "*"}}, false},
        EnvironmentCase{
            "NoProxyOthers", {{"http_proxy", "{proxy}"}, {"no_proxy", "10.0.0.0/8,127.0.0.2"}}, true},
        EnvironmentCase{"NoProxyLowerCaseWins",
                        {{"http_proxy", "{proxy}"}, {"no_proxy", "10.0.0.1"}, {"NO_PROXY", "127.0.0.1"}},
                        true}),
    [](const auto& info) { return std::string(info.param.name); });

// Tests the bypass rule on its own, with no network: bypassed means proxy_for returns an empty
// string.
struct BypassCase {
  const char* name;
  const char* no_proxy;
  const char* host;
  bool bypassed;
};

void PrintTo(const BypassCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class NoProxyTest : public ::testing::TestWithParam<BypassCase> {};

TEST_P(NoProxyTest, MatchesHostsDomainsAddressesAndRanges) {
  // Only https_proxy is set and the lookup uses the "https" scheme, so a non-empty result means
  // no_proxy did not match.
  auto settings =
      ProxySettings::from({{"https_proxy", "http://127.0.0.1:3128"}, {"no_proxy", GetParam().no_proxy}});
  ASSERT_TRUE(settings.has_value());
  const std::string& chosen = settings->proxy_for("https", GetParam().host);
  // The chosen proxy is printed on failure to show what was picked.
  EXPECT_EQ(chosen.empty(), GetParam().bypassed) << chosen;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoProxyTest,
    ::testing::Values(BypassCase{"SameHost", "api.example.com", "api.example.com", true},
                      BypassCase{"HostCaseIgnored", "API.Example.com", "api.example.COM", true},
                      BypassCase{"SubDomain", "example.com", "api.example.com", true},
                      BypassCase{"LeadingDot", ".example.com", "api.example.com", true},
                      BypassCase{"DomainItself", ".example.com", "example.com", true},
                      BypassCase{"NotASuffixAtADot", "example.com", "badexample.com", false},
                      BypassCase{"OtherHost", "example.com", "example.org", false},
                      BypassCase{"Address", "10.1.2.3", "10.1.2.3", true},
                      BypassCase{"OtherAddress", "10.1.2.3", "10.1.2.4", false},
                      BypassCase{"RangeIn", "10.0.0.0/8", "10.200.3.4", true},
                      BypassCase{"RangeOut", "10.0.0.0/8", "11.0.0.1", false},
                      BypassCase{"OddPrefix", "192.168.0.0/23", "192.168.1.9", true},
                      BypassCase{"OddPrefixOut", "192.168.0.0/23", "192.168.2.1", false},
                      BypassCase{"V6Range", "fd00::/8", "[fd12::1]", true},
                      BypassCase{"V6Address", "[::1]", "[::1]", true},
                      BypassCase{"V6RangeAgainstV4", "::/0", "10.0.0.1", false},
                      BypassCase{"RangeAgainstName", "10.0.0.0/8", "ten.example", false},
                      BypassCase{"Star", "*", "anything.example", true},
                      BypassCase{"ListWithBlanks", "a.example , b.example", "b.example", true},
                      BypassCase{"Empty", "", "a.example", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The error names the variable but not its value, so the password in the URL is never echoed.
TEST(ProxySettingsFrom, AValueThatDoesNotParseFailsBuildingTheClientWithoutShowingIt) {
  auto settings = ProxySettings::from({{"HTTPS_PROXY", "http://user:secret@[::1"}});
  ASSERT_FALSE(settings.has_value());
  EXPECT_THAT(settings.error(), StartsWith("Invalid proxy URL in HTTPS_PROXY: "));
  EXPECT_THAT(settings.error(), ::testing::Not(HasSubstr("secret")));

  // The same check also runs through client creation: an unsupported scheme makes create fail with
  // the variable's name and the scheme in the message.
  auto client = CurlHttpClient::create({}, lorvanta::testing::shared_runtime().worker_contexts(),
                                       {{"all_proxy", "ftp://127.0.0.1:21"}});
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error(), "Invalid proxy URL in all_proxy: unsupported proxy scheme ftp");
}

TEST(ProxySettingsFrom, AValueWithoutSchemeIsAnHttpProxy) {
  auto settings = ProxySettings::from({{"http_proxy", "127.0.0.1:3128"}});
  ASSERT_TRUE(settings.has_value());
  // A value without a scheme is read as an http proxy, and the returned URL gains a trailing
  // slash.
  EXPECT_EQ(settings->proxy_for("http", "10.0.0.1"), "http://127.0.0.1:3128/");
}

}  // namespace
}  // namespace lorvanta::client::testing
