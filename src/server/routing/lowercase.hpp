#pragma once
// Full Unicode default lower-casing of message content (the final-sigma rule
// included), as the intent classifier searches it.

#include <string>
#include <string_view>

#include "model/chat_request.hpp"

namespace lorvanta::routing {

// The text lower-cased character by character by the Unicode default case
// mapping (root locale); a capital sigma that ends a word becomes the final sigma.
std::string lowercase_text(std::string_view text);

// A text part with its text lower-cased; an image part copied unchanged.
model::ContentPart lowercase_part(const model::ContentPart& part);

// A text lower-cased, or a new part list with lowercase_part applied to each part.
model::MessageContent lowercase_content(const model::MessageContent& content);

}  // namespace lorvanta::routing
