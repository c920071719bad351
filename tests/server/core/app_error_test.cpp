#include "server/core/app_error.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "support/row_printer.hpp"

namespace lorvanta::core {
namespace {

client::ClientError client_error() {
  client::ClientError e;
  e.message = "error sending request";
  e.debug = "reqwest::Error { kind: Request }";
  e.causes = {"connection refused"};
  e.connect = true;
  return e;
}

struct ErrorRow {
  const char* name;
  std::function<AppError()> make;
  const char* message;
  unsigned status;
  const char* code;
  const char* debug;
};

void PrintTo(const ErrorRow& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class AppErrorTable : public ::testing::TestWithParam<ErrorRow> {};

TEST_P(AppErrorTable, MessageStatusCodeAndDebugForm) {
  const ErrorRow& row = GetParam();
  const AppError error = row.make();
  EXPECT_EQ(error.message(), row.message);
  EXPECT_EQ(error.status(), row.status);
  EXPECT_EQ(error.code(), row.code);
  EXPECT_EQ(error.debug_string(), row.debug);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, AppErrorTable,
    ::testing::Values(
        ErrorRow{"Config", [] { return AppError::config_error(config::ConfigError::validation("bad")); },
                 "Configuration error: Invalid configuration: bad", 500, "CONFIG_ERROR",
                 "Config(Validation(\"bad\"))"},
        ErrorRow{"Http", [] { return AppError::http_error(client_error()); },
                 "HTTP request error: error sending request", 502, "HTTP_ERROR",
                 "Http(reqwest::Error { kind: Request })"},
        ErrorRow{"Json", [] { return AppError::json_error(JsonError{"expected value"}); },
                 "JSON error: expected value", 400, "JSON_ERROR", "Json(Error(\"expected value\"))"},
        ErrorRow{"Llm", [] { return AppError::llm("down"); }, "LLM inference error: down", 502, "LLM_ERROR",
                 "Llm(\"down\")"},
        ErrorRow{"Intent", [] { return AppError::intent("x"); }, "Intent classification error: x", 500,
                 "INTENT_ERROR", "Intent(\"x\")"},
        ErrorRow{"Image", [] { return AppError::image("x"); }, "Image processing error: x", 422,
                 "IMAGE_ERROR", "Image(\"x\")"},
        ErrorRow{"Io",
                 [] { return AppError::io_error(config::IoError::custom("Other", "Server error: boom")); },
                 "IO error: Server error: boom", 500, "IO_ERROR",
                 "Io(Custom { kind: Other, error: \"Server error: boom\" })"},
        ErrorRow{"Timeout", [] { return AppError::timeout("slow"); }, "Timeout error: slow", 504,
                 "TIMEOUT_ERROR", "Timeout(\"slow\")"},
        ErrorRow{"InvalidRequest", [] { return AppError::invalid_request("x"); }, "Invalid request: x", 400,
                 "INVALID_REQUEST", "InvalidRequest(\"x\")"},
        ErrorRow{"Upstream", [] { return AppError::upstream("Failed to call upstream: refused"); },
                 "Upstream error: Failed to call upstream: refused", 502, "UPSTREAM_ERROR",
                 "Upstream(\"Failed to call upstream: refused\")"},
        ErrorRow{"Routing", [] { return AppError::routing("x"); }, "Routing error: x", 500, "ROUTING_ERROR",
                 "Routing(\"x\")"},
        ErrorRow{"ToolExecution", [] { return AppError::tool_execution("x"); }, "Tool execution error: x",
                 500, "TOOL_EXECUTION_ERROR", "ToolExecution(\"x\")"}),
    [](const ::testing::TestParamInfo<ErrorRow>& info) { return std::string(info.param.name); });

TEST(AppError, DebugFormQuotesAndEscapesTextPayloads) {
  EXPECT_EQ(AppError::upstream("say \"hi\"\\\n").debug_string(), "Upstream(\"say \\\"hi\\\"\\\\\\n\")");
}

TEST(AppError, EveryConfigErrorKindIsConfigError500) {
  const AppError errors[] = {
      AppError::config_error(config::ConfigError::validation("v")),
      AppError::config_error(config::ConfigError::not_found("Configuration file not found: x.yaml")),
      AppError::config_error(config::ConfigError::file_read(config::IoError::from_os(2))),
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.debug_string());
    EXPECT_EQ(e.status(), 500u);
    EXPECT_EQ(e.code(), "CONFIG_ERROR");
    EXPECT_TRUE(e.message().starts_with("Configuration error: "));
  }
  EXPECT_EQ(
      AppError::config_error(
          config::ConfigError::validation("Invalid bind address: invalid socket address syntax"))
          .message(),
      "Configuration error: Invalid configuration: Invalid bind address: invalid socket address syntax");
}

TEST(AppError, SourceIsTheWrappedErrorOnly) {
  EXPECT_EQ(AppError::config_error(config::ConfigError::validation("v")).source_message(),
            "Invalid configuration: v");
  EXPECT_EQ(AppError::http_error(client_error()).source_message(), "error sending request");
  EXPECT_EQ(AppError::json_error(JsonError{"eof"}).source_message(), "eof");
  EXPECT_TRUE(AppError::io_error(config::IoError::from_os(2)).source_message().has_value());
  EXPECT_EQ(AppError::upstream("x").source_message(), std::nullopt);
  EXPECT_EQ(AppError::timeout("x").source_message(), std::nullopt);
}

std::string body_of(const http::Response& response) { return std::get<std::string>(response.body); }

TEST(AppErrorResponse, StatusJsonContentTypeAndCompactBody) {
  const http::Response response = AppError::upstream("Failed to call local LLM: refused").to_response();
  EXPECT_EQ(response.status, 502u);
  ASSERT_NE(response.headers.find("content-type"), nullptr);
  EXPECT_EQ(*response.headers.find("content-type"), "application/json");
  EXPECT_EQ(response.headers.size(), 1u);
  EXPECT_EQ(
      body_of(response),
      R"({"error":{"code":"UPSTREAM_ERROR","message":"Upstream error: Failed to call local LLM: refused"}})");
}

TEST(AppErrorResponse, CarriesTheOwnTextNeverTheCauses) {
  const auto body = body_of(AppError::http_error(client_error()).to_response());
  EXPECT_EQ(body, R"({"error":{"code":"HTTP_ERROR","message":"HTTP request error: error sending request"}})");
}

struct EscapeCase {
  const char* name;
  std::string text;
  std::string escaped;
};

void PrintTo(const EscapeCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class AppErrorBodyEscapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(AppErrorBodyEscapes, StandardJsonStringEscapes) {
  const auto body = body_of(AppError::routing(GetParam().text).to_response());
  EXPECT_EQ(body,
            R"({"error":{"code":"ROUTING_ERROR","message":"Routing error: )" + GetParam().escaped + "\"}}");
  EXPECT_EQ(nlohmann::json::parse(body)["error"]["message"], "Routing error: " + GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppErrorBodyEscapes,
    ::testing::Values(EscapeCase{"quote", "a\"b", R"(a\"b)"}, EscapeCase{"backslash", "a\\b", R"(a\\b)"},
                      EscapeCase{"line_feed_tab", "a\nb\tc\r", R"(a\nb\tc\r)"},
                      EscapeCase{"backspace_form_feed", "\b\f", R"(\b\f)"},
                      EscapeCase{"other_control", std::string("\x01\x1f", 2), R"(\u0001\u001f)"},
                      EscapeCase{"nul", std::string("a\0b", 3), R"(a\u0000b)"},
                      EscapeCase{"non_ascii_unchanged", "\xE2\x86\x92 \xC3\xBC", "\xE2\x86\x92 \xC3\xBC"},
                      EscapeCase{"slash_and_del_unchanged", "a/b\x7f", "a/b\x7f"}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

TEST(AppErrorResponse, TextThatIsNotUtf8AnswersPlainTextWithTheSameStatus) {
  const http::Response response = AppError::upstream("bad \xFF byte").to_response();
  EXPECT_EQ(response.status, 502u);
  ASSERT_NE(response.headers.find("content-type"), nullptr);
  EXPECT_EQ(*response.headers.find("content-type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(body_of(response).empty());
}

}  // namespace
}  // namespace lorvanta::core
