/*
 * Decides whether one complete event-stream line reports token usage worth adding to the stream
 * counters.
 */
#include "server/chat/event_lines.hpp"

namespace lorvanta::server::chat {

std::optional<Usage> event_line_usage(std::string_view line) {
  constexpr std::string_view kData = "data:";
  if (!line.starts_with(kData)) return std::nullopt;
  std::string_view payload = line.substr(kData.size());
  if (payload.starts_with(' ')) payload.remove_prefix(1);
  // The stream's end marker is not JSON and carries no usage.
  if (payload == "[DONE]") return std::nullopt;
  const auto fields = read_usage(payload);
  if (!fields || !fields->prompt_tokens || !fields->completion_tokens) return std::nullopt;
  // Both counts at 0 would add nothing, so such a line is reported as having no usage.
  if (*fields->prompt_tokens == 0 && *fields->completion_tokens == 0) return std::nullopt;
  return Usage{*fields->prompt_tokens, *fields->completion_tokens};
}

}  // namespace lorvanta::server::chat
