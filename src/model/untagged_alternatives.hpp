#pragma once
// The alternatives of message content and tool choice, tried on a value already
// checked for syntax and nesting; false when it does not fit.

#include "model/chat_request.hpp"
#include "model/checked_value.hpp"

namespace lorvanta::model::detail {

bool message_content_from(const CheckedValue& value, MessageContent& out);
bool tool_choice_from(const CheckedValue& value, ToolChoice& out);

}  // namespace lorvanta::model::detail
