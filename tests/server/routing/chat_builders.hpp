/*
 * Builders for ChatMessage values. message sets a role and plain-text content, and the per-role
 * helpers call it. user_parts instead stores a vector of text and image parts as a user message's
 * content.
 */
#pragma once
// Short ways to write conversations in tests.

#include <string>
#include <utility>
#include <vector>

#include "model/chat_request.hpp"

namespace lorvanta::testing {

inline model::ChatMessage message(model::Role role, std::string text) {
  model::ChatMessage m;
  m.role = role;
  m.content = std::move(text);
  return m;
}
inline model::ChatMessage user(std::string text) { return message(model::Role::User, std::move(text)); }
inline model::ChatMessage system(std::string text) { return message(model::Role::System, std::move(text)); }
inline model::ChatMessage assistant(std::string text) {
  return message(model::Role::Assistant, std::move(text));
}
inline model::ChatMessage tool(std::string text) { return message(model::Role::Tool, std::move(text)); }

// Each part builder wraps its argument in the matching ContentPart alternative.
inline model::ContentPart text_part(std::string text) { return model::ContentPartText{std::move(text)}; }
inline model::ContentPart image_part(std::string url) {
  // The inner braces set the URL and leave the second field value-initialised.
  return model::ContentPartImageUrl{{std::move(url), {}}};
}

inline model::ChatMessage user_parts(std::vector<model::ContentPart> parts) {
  model::ChatMessage m;
  m.role = model::Role::User;
  m.content = std::move(parts);
  return m;
}

}  // namespace lorvanta::testing

// The routing tests write conversations with the builders unqualified.
namespace lorvanta::routing {
using testing::assistant;
using testing::image_part;
using testing::system;
using testing::text_part;
using testing::tool;
using testing::user;
using testing::user_parts;
}  // namespace lorvanta::routing
