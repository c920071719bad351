/*
 * Classifies intent from the last user message. Its content is lower-cased, turned into one text
 * if it is a part list, and searched once by first_matching_list over the ordered keyword lists.
 * The winning list supplies intent, confidence and reason. A missing or empty user message, or no
 * hit at all, gives Unknown at kUnknownConfidence.
 */
#include "server/routing/intent_classifier.hpp"

#include <optional>
#include <ranges>

#include "server/routing/intent_keywords.hpp"
#include "server/routing/keyword_search.hpp"
#include "server/routing/lowercase.hpp"

namespace lorvanta::routing {
namespace {

const model::ChatMessage* last_user_message(std::span<const model::ChatMessage> messages) {
  // Walks backwards so the newest user message is the one judged.
  for (const auto& message : std::views::reverse(messages)) {
    if (message.role == model::Role::User) return &message;
  }
  return nullptr;
}

bool is_empty(const model::MessageContent& content) {
  // A part list is empty only when it has no parts; a list holding empty text parts is not.
  if (const auto* text = std::get_if<std::string>(&content)) return text->empty();
  return std::get<std::vector<model::ContentPart>>(content).empty();
}

IntentClassification unknown(std::string_view reason) {
  return {IntentClass::Unknown, kUnknownConfidence, std::string(reason)};
}

}  // namespace

bool contains_keyword(const model::MessageContent& content, std::string_view keyword) {
  if (const auto* text = std::get_if<std::string>(&content)) {
    return std::string_view(*text).find(keyword) != std::string_view::npos;
  }
  // content_text builds a new string for a part list; the string case searches in place with no
  // copy.
  return model::content_text(content).find(keyword) != std::string::npos;
}

IntentClassification classify_intent(std::span<const model::ChatMessage> messages) {
  const model::ChatMessage* user = last_user_message(messages);
  if (user == nullptr) return unknown(kNoUserMessageReason);

  const model::MessageContent lowered = lowercase_content(user->content);
  // The lowered copy is checked, so an empty message reports the same reason as having no user
  // message at all.
  if (is_empty(lowered)) return unknown(kNoUserMessageReason);

  // The text is formed once and searched for every list in a single pass.
  std::string joined;
  // text may view lowered or joined, so both must live until the search is done.
  std::string_view text;
  if (const auto* plain = std::get_if<std::string>(&lowered)) {
    text = *plain;
  } else {
    joined = model::content_text(lowered);
    text = joined;
  }
  if (const auto found = first_matching_list(text)) {
    // *found indexes keyword_lists(); a lower index is a list tried earlier.
    const KeywordList& list = keyword_lists()[*found];
    return {list.intent, list.confidence, std::string(list.reason)};
  }
  return unknown(kNoMatchReason);
}

}  // namespace lorvanta::routing
