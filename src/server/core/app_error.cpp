/*
 * Maps each AppErrorKind to a row holding its name, message prefix, HTTP status and code, and
 * renders the payload variant by visiting it. message, debug_string, status and code all read that
 * row. to_response combines them into a JSON error body and falls back to plain text when the
 * message cannot be serialized.
 */
#include "server/core/app_error.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "config/text_quote.hpp"

namespace lorvanta::core {
namespace {

struct KindRow {
  std::string_view name;
  // Must end in the separator, since message appends the payload text straight after it.
  std::string_view prefix;  // the message template up to its placeholder
  unsigned status;
  std::string_view code;
};

// Indexed by AppErrorKind.
constexpr std::array<KindRow, 12> kKinds{{
    {"Config", "Configuration error: ", 500, "CONFIG_ERROR"},
    {"Http", "HTTP request error: ", 502, "HTTP_ERROR"},
    {"Json", "JSON error: ", 400, "JSON_ERROR"},
    {"Llm", "LLM inference error: ", 502, "LLM_ERROR"},
    {"Intent", "Intent classification error: ", 500, "INTENT_ERROR"},
    {"Image", "Image processing error: ", 422, "IMAGE_ERROR"},
    {"Io", "IO error: ", 500, "IO_ERROR"},
    {"Timeout", "Timeout error: ", 504, "TIMEOUT_ERROR"},
    {"InvalidRequest", "Invalid request: ", 400, "INVALID_REQUEST"},
    {"Upstream", "Upstream error: ", 502, "UPSTREAM_ERROR"},
    {"Routing", "Routing error: ", 500, "ROUTING_ERROR"},
    {"ToolExecution", "Tool execution error: ", 500, "TOOL_EXECUTION_ERROR"},
}};

// Indexes by the enum's numeric value, so the table's order must match the enum's. For example,
// Timeout is 7, so kKinds[7] gives 504 and "TIMEOUT_ERROR".
const KindRow& row(AppErrorKind kind) noexcept { return kKinds[static_cast<std::size_t>(kind)]; }

// Merges the lambdas into one visitor. std::visit needs a match for every alternative, so a new
// Payload type does not compile until both visitors below handle it.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

std::string payload_message(const AppError::Payload& payload) {
  return std::visit(Overloaded{
                        [](const config::ConfigError& e) { return e.message(); },
                        [](const client::ClientError& e) { return e.message; },
                        [](const JsonError& e) { return e.message; },
                        [](const config::IoError& e) { return e.message(); },
                        [](const std::string& text) { return text; },
                    },
                    payload);
}

std::string payload_debug(const AppError::Payload& payload) {
  // Wrapped errors give their own debug form; plain text is quoted by debug_quoted.
  return std::visit(Overloaded{
                        [](const config::ConfigError& e) { return e.debug_string(); },
                        [](const client::ClientError& e) { return e.debug; },
                        [](const JsonError& e) { return e.debug_string(); },
                        [](const config::IoError& e) { return e.debug_string(); },
                        [](const std::string& text) { return config::debug_quoted(text); },
                    },
                    payload);
}

}  // namespace

std::string_view kind_name(AppErrorKind kind) noexcept { return row(kind).name; }

AppError AppError::config_error(config::ConfigError error) {
  return {AppErrorKind::Config, std::move(error)};
}
AppError AppError::http_error(client::ClientError error) { return {AppErrorKind::Http, std::move(error)}; }
AppError AppError::json_error(JsonError error) { return {AppErrorKind::Json, std::move(error)}; }
AppError AppError::io_error(config::IoError error) { return {AppErrorKind::Io, std::move(error)}; }

std::string AppError::message() const {
  // For example, upstream("x") gives "Upstream error: x".
  std::string text(row(kind_).prefix);
  text += payload_message(payload_);
  return text;
}

std::string AppError::debug_string() const {
  // For example, upstream("x") gives Upstream with the quoted "x" in parentheses.
  std::string text(row(kind_).name);
  text += '(';
  text += payload_debug(payload_);
  text += ')';
  return text;
}

unsigned AppError::status() const noexcept { return row(kind_).status; }

std::string_view AppError::code() const noexcept { return row(kind_).code; }

std::optional<std::string> AppError::source_message() const {
  // For the text kinds the text is already the whole message, so no separate source is reported.
  if (std::holds_alternative<std::string>(payload_)) return std::nullopt;
  return payload_message(payload_);
}

http::Response AppError::to_response() const {
  http::Response response;
  response.status = status();
  const std::string text = message();
  try {
    // dump without an error handler throws on invalid UTF-8. The fallback keeps the status but
    // makes the exception text the body.
    nlohmann::json body = {{"error", {{"code", code()}, {"message", text}}}};
    response.body = body.dump();
    response.headers.add("content-type", "application/json");
  } catch (const nlohmann::json::exception& e) {
    // Text that is not UTF-8 cannot be written as a JSON string.
    response.body = std::string(e.what());
    response.headers.add("content-type", "text/plain; charset=utf-8");
  }
  return response;
}

}  // namespace lorvanta::core
