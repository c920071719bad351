/*
 * Flattens chat message content to plain text, copies out system messages and names roles. Only
 * text parts count; other parts are skipped.
 */
#include "model/chat_request.hpp"

namespace lorvanta::model {

// Plain string content comes back whole. A part list joins its text parts with one newline between
// each two: parts "a", an image, "b" give "a\nb", and a list without text parts gives "".
std::string ChatMessage::content_text(const MessageContent& content) {
  if (const auto* text = std::get_if<std::string>(&content)) return *text;
  std::string joined;
  bool first = true;
  for (const auto& part : std::get<std::vector<ContentPart>>(content)) {
    const auto* text = std::get_if<ContentPartText>(&part);
    if (text == nullptr) continue;
    if (!first) joined.push_back('\n');
    joined += text->text;
    first = false;
  }
  return joined;
}

std::vector<std::string> collect_part_texts(const std::vector<ContentPart>& parts) {
  std::vector<std::string> texts;
  for (const auto& part : parts) {
    if (const auto* text = std::get_if<ContentPartText>(&part)) texts.push_back(text->text);
  }
  return texts;
}

std::vector<ChatMessage> collect_system_messages(std::span<const ChatMessage> messages) {
  std::vector<ChatMessage> system;
  for (const auto& message : messages) {
    // clone() gives the result its own copy of each system message, apart from the span.
    if (message.role == Role::System) system.push_back(message.clone());
  }
  return system;
}

std::string_view role_name(Role role) noexcept {
  switch (role) {
    case Role::System:
      return "system";
    case Role::User:
      return "user";
    case Role::Assistant:
      return "assistant";
    case Role::Tool:
      return "tool";
  }
  // Reached only for a value outside the four roles, which is then named as a user.
  return "user";
}

}  // namespace lorvanta::model
