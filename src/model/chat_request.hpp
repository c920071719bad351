#pragma once
// The chat-completions request as held between reading it from a client and
// writing it to the endpoint that answers. Optional members are std::optional:
// absent is a state of its own, distinct from an empty text, list, false or 0.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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
};

}  // namespace lorvanta::model
