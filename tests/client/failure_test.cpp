// Failed calls: how each is classed and what its texts say.

#include <gmock/gmock.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>

#include "client/client_fixture.hpp"
#include "support/row_printer.hpp"

namespace lorvanta::client::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tcp = boost::asio::ip::tcp;

// A port on 127.0.0.1 that nothing listens on.
unsigned short closed_port() {
  // The context is never run. Binding to port 0 only lets the system pick a free port, and the
  // acceptor closes when the function returns, leaving nothing listening.
  boost::asio::io_context context;
  tcp::acceptor acceptor(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// A listener that never accepts and whose queue is full: further connection attempts get no answer.
class FullBacklog {
 public:
  // listen(0) asks for the smallest queue. The three fillers connect without waiting and are kept
  // in fillers_, so their pending attempts hold the queue for the listener's whole lifetime.
  FullBacklog() : acceptor_(context_) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen(0);
    for (int i = 0; i < 3; ++i) {
      auto& socket = fillers_.emplace_back(context_);
      socket.open(tcp::v4());
      socket.non_blocking(true);
      // Not Asio's connect: that one waits for the answer even on a non-blocking socket.
      const tcp::endpoint target = acceptor_.local_endpoint();
      (void)::connect(socket.native_handle(), target.data(), static_cast<socklen_t>(target.size()));
    }
  }
  // Used to build the URLs whose connection attempts go unanswered.
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

 private:
  // Declared before acceptor_ and fillers_, which are built on it, because members are initialised
  // in declaration order.
  boost::asio::io_context context_;
  tcp::acceptor acceptor_;
  std::vector<tcp::socket> fillers_;
};

// The three flags are compared with ClientError's connect, timeout and body. check() always
// expects decode to be false.
struct Expected {
  bool connect, timeout, body;
  const char* message;  // with {url} for the URL
  std::vector<std::string> causes_include;
};

// Replaces only the first "{url}", whose length is the 5. Text without it comes back unchanged.
std::string with_url(std::string text, const std::string& url) {
  const auto at = text.find("{url}");
  if (at != std::string::npos) text.replace(at, 5, url);
  return text;
}

// What the caller saw: the failure of open(), or of the body after the head.
boost::asio::awaitable<std::optional<ClientError>> failure_of(std::shared_ptr<HttpClient> client,
                                                              OutgoingRequest request) {
  // Gives every call an authorization value, so check() can verify that no cause or debug text
  // repeats it.
  request.headers.add("authorization", "Bearer secret-key-value");
  auto answer = co_await client->open(std::move(request));
  // An open() failure is returned as is. Otherwise the body is drained and its error returned, or
  // nullopt if it ended cleanly, which check() reports as "the call succeeded".
  if (!answer) co_return answer.error();
  auto pulled = co_await pull_all(*answer->body);
  co_return pulled.error;
}

// Overload for a URL alone: no headers besides authorization, and the body "{}".
boost::asio::awaitable<std::optional<ClientError>> failure_of(std::shared_ptr<HttpClient> client,
                                                              std::string url) {
  OutgoingRequest request;
  request.url = std::move(url);
  request.body = "{}";
  return failure_of(std::move(client), std::move(request));
}

// `error` is failure_of's optional. Beyond the flags and message, the debug text must name the
// URL, and the authorization value must appear in neither the causes nor the debug text.
void check(const std::optional<ClientError>& error, const Expected& expected, const std::string& url) {
  ASSERT_TRUE(error.has_value()) << "the call succeeded";
  EXPECT_EQ(error->connect, expected.connect) << error->debug;
  EXPECT_EQ(error->timeout, expected.timeout) << error->debug;
  EXPECT_EQ(error->body, expected.body) << error->debug;
  EXPECT_FALSE(error->decode) << error->debug;
  EXPECT_EQ(error->message, with_url(expected.message, url));
  for (const auto& cause : expected.causes_include) EXPECT_THAT(error->causes, Contains(HasSubstr(cause)));
  EXPECT_THAT(error->debug, HasSubstr(url));
  for (const auto& text : error->causes) EXPECT_THAT(text, ::testing::Not(HasSubstr("secret-key-value")));
  EXPECT_THAT(error->debug, ::testing::Not(HasSubstr("secret-key-value")));
}

class FailureTest : public ClientTest {};

TEST_F(FailureTest, ConnectionRefused) {
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1/chat/completions";
  auto client = make_client();
  auto error = run(failure_of(client, url));
  ASSERT_TRUE(error.has_value());
  check(*error,
        {true,
         false,
         false,
         "error sending request for url ({url})",
         {"Couldn't connect to server", "Connection refused (os error 111)"}},
        url);
  // The chain runs from the client's own message down to the operating system's text, which comes
  // last.
  EXPECT_EQ((*error)->causes.back(), "Connection refused (os error 111)");
  EXPECT_THAT((*error)->debug, HasSubstr("curl_code: 7"));
}

TEST_F(FailureTest, ConnectTimeOutCountsAsConnectAndTimeout) {
  FullBacklog listener;
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/v1/chat/completions";
  ClientSettings settings;
  settings.connect_timeout = 300ms;
  auto client = make_client(settings);
  // ended_by(300ms) gives 10300 ms of patience, so a connect limit that is not applied fails well
  // before kPatience.
  auto error = run(failure_of(client, url), 0, ended_by(*settings.connect_timeout));
  ASSERT_TRUE(error.has_value());
  check(*error, {true, true, false, "error sending request for url ({url})", {"Timeout was reached"}}, url);
}

// libcurl drops a timed-out attempt's socket without the close hook; the number
// it frees must not take a later connection down with it. The limit also holds
// for the calls that must succeed: long enough for a busy machine.
TEST_F(FailureTest, CallsAfterConnectTimeOutsSucceed) {
  ClientSettings settings;
  settings.connect_timeout = 1s;
  auto client = make_client(settings);
  // Each round takes a fresh full listener. A timed-out attempt followed by successful calls on
  // both workers must hold four times over.
  for (int round = 0; round < 4; ++round) {
    FullBacklog listener;
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/v1/chat/completions";
    auto error = run(failure_of(client, url), 0, ended_by(*settings.connect_timeout));
    // The outer optional says the call finished; the inner one says it failed.
    ASSERT_TRUE(error.has_value() && error->has_value());
    EXPECT_TRUE((*error)->timeout);
    MockUpstream upstream;
    auto replies = fetch_from_each(client, upstream.url(), {0, 1});
    ASSERT_TRUE(replies.has_value()) << replies.error();
  }
}

// The upstream's part of an exchange, and the limit the client runs with.
struct UpstreamCase {
  const char* name;
  MockUpstream::Script script;
  // std::nullopt leaves whole_exchange_timeout at ClientSettings' default.
  std::optional<std::chrono::milliseconds> whole_exchange;
  Expected expected;
};

void PrintTo(const UpstreamCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class UpstreamFailureTest : public ClientTest, public ::testing::WithParamInterface<UpstreamCase> {};

// A whole-exchange limit that the head and the first bytes are well within, however busy the machine,
// so what it cuts is the part the row names.
constexpr auto kExchangeLimit = 2s;

TEST_P(UpstreamFailureTest, IsClassedAndNamed) {
  MockUpstream upstream;
  upstream.push(GetParam().script);
  ClientSettings settings;
  settings.whole_exchange_timeout = GetParam().whole_exchange;
  auto client = make_client(settings);
  // A row with a limit waits that limit plus 10 s. A row without one waits kPatience, one minute.
  const auto patience =
      settings.whole_exchange_timeout ? ended_by(*settings.whole_exchange_timeout) : kPatience;
  auto error = run(failure_of(client, upstream.url()), 0, patience);
  ASSERT_TRUE(error.has_value());
  check(*error, GetParam().expected, upstream.url());
}

// Promises 100 bytes, so the 10 bytes sent after it leave the body incomplete when the upstream
// hangs or closes.
const std::string kHeadOf100 = "HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\n";

// A cut before the head counts as a failed send with body false. A cut after it is a body failure
// with the reading message. A close before any answer sets no flag.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpstreamFailureTest,
    ::testing::Values(
        UpstreamCase{"TimeOutBeforeTheHead",
                     {MockUpstream::Hang{}},
                     kExchangeLimit,
                     {false, true, false, "error sending request for url ({url})", {"Timeout was reached"}}},
        UpstreamCase{
            "WholeExchangeLimitInMidBody",
            {MockUpstream::Write{kHeadOf100 + "0123456789"}, MockUpstream::Hang{}},
            kExchangeLimit,
            {false, true, true, "error reading a response body from url ({url})", {"Timeout was reached"}}},
        UpstreamCase{
            "StreamCutByTheWholeExchangeLimit",
            {MockUpstream::Write{"HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n"},
             MockUpstream::Write{"5\r\nhello\r\n"}, MockUpstream::Pause{100ms},
             MockUpstream::Write{"5\r\nworld\r\n"}, MockUpstream::Hang{}},
            kExchangeLimit,
            {false, true, true, "error reading a response body from url ({url})", {"Timeout was reached"}}},
        UpstreamCase{"ClosedInMidBody",
                     {MockUpstream::Write{kHeadOf100 + "0123456789"}, MockUpstream::Close{}},
                     std::nullopt,
                     {false,
                      false,
                      true,
                      "error reading a response body from url ({url})",
                      {"Transferred a partial file"}}},
        UpstreamCase{
            "ClosedBeforeAnyAnswer",
            {MockUpstream::Close{}},
            std::nullopt,
            {false, false, false, "error sending request for url ({url})", {"Server returned nothing"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The upstream reads `read` bytes of the request body at the most, then does what
// the script says.
struct UploadCase {
  const char* name;
  // Size of the request body the client sends, all 'u'.
  std::size_t body_bytes;
  // How many body bytes the upstream reads before acting.
  std::size_t read;
  MockUpstream::Script script;
  Expected expected;
};

void PrintTo(const UploadCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class UploadFailureTest : public ClientTest, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(UploadFailureTest, IsClassedAndNamed) {
  const UploadCase& c = GetParam();
  MockUpstream upstream;
  // Limits the upstream's read to c.read bytes, after which it follows c.script.
  upstream.read_body_at_most(c.read);
  upstream.push(c.script);
  auto client = make_client();
  auto error = run(failure_of(client, post(upstream.url(), std::string(c.body_bytes, 'u'))));
  ASSERT_TRUE(error.has_value());
  check(*error, c.expected, upstream.url());
  ASSERT_EQ(upstream.received().size(), 1u);
  // The upstream kept min(read, body_bytes): 65536 bytes of the 16 MiB bodies, and both bytes of
  // the 2-byte one.
  EXPECT_EQ(upstream.received()[0].body.size(), std::min(c.read, c.body_bytes));
}

// Far more than the sockets of both ends hold, so the client is still sending when
// the upstream lets go.
constexpr std::size_t kLargeBody = 16 * 1024 * 1024;
// 64 KiB, read before the upstream resets or closes.
constexpr std::size_t kPartRead = 64 * 1024;

// The upload broke off: a failed send of a request body.
const Expected kUploadCut{
    false, false, true, "error sending request for url ({url})", {"Failed sending data to the peer"}};

// In ResetOnceTheBodyIsIn the whole 2-byte body was read before the reset. The upload is therefore
// not counted as cut: body stays false, and the cause is a failed receive.
INSTANTIATE_TEST_SUITE_P(
    Cases, UploadFailureTest,
    ::testing::Values(
        UploadCase{"ResetInMidUpload", kLargeBody, kPartRead, {MockUpstream::Reset{}}, kUploadCut},
        UploadCase{"ClosedInMidUpload", kLargeBody, kPartRead, {MockUpstream::Close{}}, kUploadCut},
        UploadCase{"ResetOnceTheBodyIsIn",
                   2,
                   kPartRead,
                   {MockUpstream::Reset{}},
                   {false,
                    false,
                    false,
                    "error sending request for url ({url})",
                    {"Failure when receiving data from the peer"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// `cause` need only appear as a substring of one of the error's causes.
struct BadUrlCase {
  const char* name;
  const char* url;
  const char* cause;
};

void PrintTo(const BadUrlCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class BadUrlTest : public ClientTest, public ::testing::WithParamInterface<BadUrlCase> {};

// A URL that cannot be used fails with the "building" message, and none of the four flags is set.
TEST_P(BadUrlTest, IsAFailedSend) {
  auto client = make_client();
  auto error = run(failure_of(client, GetParam().url));
  ASSERT_TRUE(error.has_value());
  ASSERT_TRUE(error->has_value());
  const ClientError& e = **error;
  EXPECT_EQ(e.message, std::string("error building request for url (") + GetParam().url + ")");
  EXPECT_FALSE(e.connect || e.timeout || e.body || e.decode);
  EXPECT_THAT(e.causes, Contains(HasSubstr(GetParam().cause)));
}

// 99999 is above the largest TCP port, 65535. The empty URL fails the same way as text with no
// valid scheme.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadUrlTest,
    ::testing::Values(BadUrlCase{"NoScheme", "127.0.0.1:8080/v1", "Unsupported URL scheme"},
                      BadUrlCase{"NotAUrl", "::not a url::", "Bad scheme"},
                      BadUrlCase{"PortOutOfRange", "http://127.0.0.1:99999/v1", "Port number"},
                      BadUrlCase{"OtherScheme", "ftp://127.0.0.1/x", "not http or https"},
                      BadUrlCase{"Empty", "", "Bad scheme"}),
    [](const auto& info) { return std::string(info.param.name); });

// A line break in a header value is refused before anything is sent. The upstream receives
// nothing, and the debug text does not repeat the value.
TEST_F(FailureTest, AHeaderValueWithALineBreakIsRefusedWithoutShowingIt) {
  MockUpstream upstream;
  auto client = make_client();
  OutgoingRequest request = post(upstream.url());
  request.headers.add("authorization", "Bearer key\r\nx-injected: 1");
  auto answer = run(client->open(std::move(request)));
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->has_value());
  EXPECT_EQ(answer->error().message, "error building request for url (" + upstream.url() + ")");
  EXPECT_THAT(answer->error().causes, ElementsAre("invalid value of header authorization"));
  EXPECT_THAT(answer->error().debug, ::testing::Not(HasSubstr("Bearer key")));
  EXPECT_TRUE(upstream.received().empty());
}

// The message must not contain "pw" anywhere. The debug text must not contain the "user:pw" pair.
TEST_F(FailureTest, UserInformationIsNotShownInTexts) {
  const std::string url = "http://user:pw@127.0.0.1:" + std::to_string(closed_port()) + "/v1";
  auto client = make_client();
  auto error = run(failure_of(client, url));
  ASSERT_TRUE(error.has_value() && error->has_value());
  EXPECT_THAT((*error)->message, ::testing::Not(HasSubstr("pw")));
  EXPECT_THAT((*error)->debug, ::testing::Not(HasSubstr("user:pw")));
}

}  // namespace
}  // namespace lorvanta::client::testing
