#pragma once
// Classifies what the user asks for from the last user message of a
// conversation, by fixed keyword lists searched in a fixed order.

#include <span>
#include <string_view>

#include "model/chat_request.hpp"
#include "server/routing/intent.hpp"

namespace lorvanta::routing {

// Looks only at the last user message, lower-cased; the first keyword list with
// a hit decides. Cannot fail.
IntentClassification classify_intent(std::span<const model::ChatMessage> messages);

// True when the content's text (a part list: its text parts joined with a line
// feed) holds the keyword as a contiguous byte sequence. No lower-casing here.
bool contains_keyword(const model::MessageContent& content, std::string_view keyword);

}  // namespace lorvanta::routing
