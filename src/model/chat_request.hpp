#pragma once
// The chat-completions request as held between reading it from a client and writing it
// to the endpoint that answers. Optional members are std::optional: absent is a state of its own, distinct
// from an empty text, list, false or 0.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/read_error.hpp"

namespace lorvanta::model {

enum class Role : std::uint8_t { System, User, Assistant, Tool };

struct ImageUrl {
  std::string url;
  std::optional<std::string> detail;
};

struct ContentPartText {
  std::string text;
};
struct ContentPartImageUrl {
  ImageUrl image_url;
};
// Tagged by "type" in JSON: "text" or "image_url".
using ContentPart = std::variant<ContentPartText, ContentPartImageUrl>;

// A JSON string, or a list of parts (no tag member tells them apart).
using MessageContent = std::variant<std::string, std::vector<ContentPart>>;

struct ToolCallFunction {
  std::string name;
  std::string arguments;  // a JSON text, never parsed
};

struct ToolCall {
  std::string id;
  std::string type;
  ToolCallFunction function;
};

struct ChatMessage {
  Role role = Role::User;
  MessageContent content;
  std::optional<std::string> name;
  std::optional<std::string> tool_call_id;
  std::optional<std::vector<ToolCall>> tool_calls;

  // The plain text of the content: the text itself, or the texts of the text
  // parts joined by one line feed (image parts skipped).
  std::string text() const { return content_text(content); }
  // A deep copy (the copy constructor copies deeply as well).
  ChatMessage clone() const { return *this; }

  // Same as content_text; declared below the content types.
  static std::string content_text(const MessageContent& content);
};

struct ToolFunction {
  std::string name;
  std::string description;
  nlohmann::json parameters;  // any JSON value; objects keep members sorted
};

struct Tool {
  std::string type;
  ToolFunction function;
};

struct ToolChoiceFunction {
  std::string name;
};

struct ToolChoiceObject {
  std::string type;
  ToolChoiceFunction function;
};

// Any text ("auto", "none", ...) or an object naming a function.
using ToolChoice = std::variant<std::string, ToolChoiceObject>;

struct StreamOptions {
  bool include_usage = false;
};

struct ChatCompletionRequest {
  std::string model;
  std::vector<ChatMessage> messages;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::uint32_t> max_tokens;
  std::optional<bool> stream;
  std::optional<StreamOptions> stream_options;
  std::optional<std::vector<Tool>> tools;
  std::optional<ToolChoice> tool_choice;
  std::optional<std::vector<std::string>> stop;

  // Reads a request body (one JSON value, only blanks after it) into the
  // request, or says why it does not fit.
  static std::expected<ChatCompletionRequest, ReadError> from_json(std::string_view body);
  // The compact JSON form with members in their fixed order; optional members
  // only when present.
  std::string to_json() const;
  void append_json(std::string& out) const;
};

// The plain text of a content, as ChatMessage::text gives it.
inline std::string content_text(const MessageContent& content) { return ChatMessage::content_text(content); }

// Copies of the texts of the text parts, in order; image parts skipped.
std::vector<std::string> collect_part_texts(const std::vector<ContentPart>& parts);

// Deep copies of the messages whose role is Role::System, in their order.
std::vector<ChatMessage> collect_system_messages(std::span<const ChatMessage> messages);

// The JSON name of a role: "system", "user", "assistant" or "tool".
std::string_view role_name(Role role) noexcept;

}  // namespace lorvanta::model
