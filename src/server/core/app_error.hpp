#pragma once
// The service's one error type. Each kind has a message template, an HTTP status
// and an upper-case code; a chat-completions request that fails is answered with
// the status and a small JSON body naming the code and the message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "client/client_error.hpp"
#include "config/config_error.hpp"
#include "config/io_error.hpp"
#include "server/core/json_error.hpp"
#include "server/http/exchange.hpp"

namespace lorvanta::core {

enum class AppErrorKind : std::uint8_t {
  Config,
  Http,
  Json,
  Llm,
  Intent,
  Image,
  Io,
  Timeout,
  InvalidRequest,
  Upstream,
  Routing,
  ToolExecution,
};

// "Config", "Http", ... "ToolExecution".
std::string_view kind_name(AppErrorKind kind) noexcept;

class AppError {
 public:
  // Config, Http, Json and Io wrap an error of their own; the other kinds a text.
  using Payload = std::variant<lorvanta::config::ConfigError, client::ClientError, JsonError,
                               lorvanta::config::IoError, std::string>;

  static AppError config_error(lorvanta::config::ConfigError error);
  static AppError http_error(client::ClientError error);
  static AppError json_error(JsonError error);
  static AppError io_error(lorvanta::config::IoError error);
  static AppError llm(std::string text) { return {AppErrorKind::Llm, std::move(text)}; }
  static AppError intent(std::string text) { return {AppErrorKind::Intent, std::move(text)}; }
  static AppError image(std::string text) { return {AppErrorKind::Image, std::move(text)}; }
  static AppError timeout(std::string text) { return {AppErrorKind::Timeout, std::move(text)}; }
  static AppError invalid_request(std::string text) {
    return {AppErrorKind::InvalidRequest, std::move(text)};
  }
  static AppError upstream(std::string text) { return {AppErrorKind::Upstream, std::move(text)}; }
  static AppError routing(std::string text) { return {AppErrorKind::Routing, std::move(text)}; }
  static AppError tool_execution(std::string text) { return {AppErrorKind::ToolExecution, std::move(text)}; }

  AppErrorKind kind() const noexcept { return kind_; }
  const Payload& payload() const noexcept { return payload_; }

  // The kind's template filled with the payload's own message,
  // e.g. "Upstream error: Failed to call upstream: ...".
  std::string message() const;
  // The kind's name with the payload's debug form in parentheses: Upstream("...").
  std::string debug_string() const;
  unsigned status() const noexcept;
  std::string_view code() const noexcept;
  // The message of the wrapped error; none for the text kinds.
  std::optional<std::string> source_message() const;

  // The complete answer: the status, content-type "application/json" and
  // {"error":{"code":...,"message":...}}; the error's own text, never its causes.
  http::Response to_response() const;

 private:
  AppError(AppErrorKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  AppErrorKind kind_;
  Payload payload_;
};

}  // namespace lorvanta::core
