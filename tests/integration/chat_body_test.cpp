// The refusals of a chat-completions body, over HTTP/1.1 and HTTP/2.

#include <gtest/gtest.h>

#include "integration/http_calls.hpp"
#include "integration/running_service.hpp"
#include "support/row_printer.hpp"

namespace lorvanta::integration {
namespace {

// The smallest valid chat body. padded() grows it, and the form-encoded row sends it with the
// wrong content type.
constexpr const char* kChat = R"({"model":"m","messages":[{"role":"user","content":"hi"}]})";
const std::string kJson = "Content-Type: application/json";
// Bodies that are read go on to an upstream where nothing listens.
const char* kNowhere =
    "  upstream_url: \"http://127.0.0.1:9/v1\"\nllm:\n  endpoint: "
    "\"http://127.0.0.1:9/v1/chat/completions\"\n";

// A refused request, with the status and the exact plain-text body the service must answer it
// with.
struct RefusalCase {
  std::string name;
  HttpCall call;
  long status;
  std::string text;
};

// Lets gtest print the row through print_row when a parameterised test fails.
void PrintTo(const RefusalCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class ChatBodyRefusals : public ::testing::TestWithParam<std::tuple<Protocol, RefusalCase>> {
 protected:
  // One service for the suite, started by the first test; a service that does
  // not come up fails every test rather than skipping them.
  void SetUp() override {
    // service_ is static, so the first SetUp starts the service with kNowhere, and later tests
    // reuse it until TearDownTestSuite resets the pointer.
    if (!service_) service_ = std::make_unique<RunningService>(kNowhere);
    ASSERT_TRUE(service_->ready()) << service_->process->err();
  }
  static void TearDownTestSuite() { service_.reset(); }
  static std::unique_ptr<RunningService> service_;
};

std::unique_ptr<RunningService> ChatBodyRefusals::service_;

// kChat followed by spaces up to size bytes. Trailing whitespace keeps the JSON valid, so only the
// length decides the answer: 2'097'152 bytes (2 MiB) is read, and 2'097'153 is refused with 413.
std::string padded(std::size_t size) {
  std::string body = kChat;
  body.resize(size, ' ');
  return body;
}

TEST_P(ChatBodyRefusals, AnswersWithStatusAndPlainText) {
  const auto& [protocol, c] = GetParam();
  const HttpAnswer answer = http_call(protocol, service_->port, c.call);
  ASSERT_EQ(answer.error, "");
  EXPECT_EQ(answer.status, c.status);
  EXPECT_EQ(answer.body, c.text);
  EXPECT_EQ(answer.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(answer.header("access-control-allow-origin"), "*");
  // The test counts the header rather than only checking that it is there, so a doubled Vary
  // header also fails.
  EXPECT_EQ(answer.count("vary"), 1u);
}

const std::vector<RefusalCase> kCases{
    {"GetWithoutContentType",
     {"GET", "/v1/chat/completions", {}, std::nullopt},
     415,
     "Expected request with `Content-Type: application/json`"},
    {"FormContentType",
     {"POST", "/v1/chat/completions", {"Content-Type: application/x-www-form-urlencoded"}, kChat},
     415,
     "Expected request with `Content-Type: application/json`"},
    {"MalformedJson",
     {"POST", "/v1/chat/completions", {kJson}, "{\"model\":"},
     400,
     "Failed to parse the request body as JSON: model: EOF while parsing a value at line 1 column 9"},
    {"TrailingCharacters",
     {"POST", "/v1/chat/completions", {kJson}, R"({"model":"m","messages":[]} {"model":"other"})"},
     400,
     "Failed to parse the request body as JSON: trailing characters at line 1 column 29"},
    {"WrongShape",
     {"POST", "/v1/chat/completions", {kJson}, R"({"model":"m"})"},
     422,
     "Failed to deserialize the JSON body into the target type: missing field `messages` at line 1 column "
     "13"},
    {"OneByteOverTheLimit",
     {"POST", "/v1/chat/completions", {kJson}, padded(2'097'153)},
     413,
     "Failed to buffer the request body: length limit exceeded"},
};

// Combine runs each row once per protocol in kBothProtocols; ProtocolRowName builds the instance
// names.
INSTANTIATE_TEST_SUITE_P(Cases, ChatBodyRefusals,
                         ::testing::Combine(::testing::ValuesIn(kBothProtocols), ::testing::ValuesIn(kCases)),
                         ProtocolRowName());

// A body that is read reaches a road: here one whose upstream is not there.
class ChatBodyRead : public ChatBodyRefusals {};

// ChatBodyRead shares service_ with ChatBodyRefusals. Each suite's TearDownTestSuite resets it, so
// whichever suite runs later starts its own service in its first SetUp.
TEST_P(ChatBodyRead, ReachesTheRoad) {
  const Protocol protocol = std::get<0>(GetParam());
  // Only the row's body is used here. The row's status and text fields are not read; the expected
  // 502 is fixed below.
  const HttpAnswer answer = http_call(
      protocol, service_->port, {"POST", "/v1/chat/completions", {kJson}, std::get<1>(GetParam()).call.body});
  ASSERT_EQ(answer.error, "");
  EXPECT_EQ(answer.status, 502);
  // kNowhere points the upstream at port 9 on loopback, where the call fails. A body that gets
  // past the size and JSON checks therefore ends in this 502 JSON error.
  EXPECT_TRUE(answer.body.starts_with(
      R"({"error":{"code":"UPSTREAM_ERROR","message":"Upstream error: Failed to call upstream: )"))
      << answer.body;
  EXPECT_EQ(answer.header("content-type"), "application/json");
}

const std::vector<RefusalCase> kReadCases{
    {"Small", {"POST", "/v1/chat/completions", {kJson}, kChat}, 502, ""},
    {"ExactlyTheLimit", {"POST", "/v1/chat/completions", {kJson}, padded(2'097'152)}, 502, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, ChatBodyRead,
                         ::testing::Combine(::testing::ValuesIn(kBothProtocols),
                                            ::testing::ValuesIn(kReadCases)),
                         ProtocolRowName());

}  // namespace
}  // namespace lorvanta::integration
