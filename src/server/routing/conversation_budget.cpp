#include "server/routing/conversation_budget.hpp"

#include <algorithm>
#include <limits>
#include <ranges>

namespace lorvanta::routing {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > kMax - b ? kMax : a + b;
}

// The byte length of the message's text, without building it.
std::uint64_t text_size(const model::ChatMessage& message) noexcept {
  if (const auto* text = std::get_if<std::string>(&message.content)) return text->size();
  std::uint64_t size = 0;
  bool first = true;
  for (const auto& part : std::get<std::vector<model::ContentPart>>(message.content)) {
    const auto* text = std::get_if<model::ContentPartText>(&part);
    if (text == nullptr) continue;
    if (!first) size += 1;
    size += text->text.size();
    first = false;
  }
  return size;
}

}  // namespace

std::vector<model::ChatMessage> fit_messages_to_budget(std::span<const model::ChatMessage> messages,
                                                       std::uint64_t budget) {
  std::vector<model::ChatMessage> result = model::collect_system_messages(messages);

  std::uint64_t system_size = 0;
  for (const auto& message : result) system_size = saturating_add(system_size, text_size(message));

  // Callers pass budgets below 2^62; saturate rather than wrap for any other.
  const std::uint64_t limit = budget > kMax / 2 ? kMax : budget * 2;
  const std::uint64_t room = system_size > limit ? 0 : limit - system_size;

  // Walk from the newest message back; find where the kept run starts.
  std::uint64_t total = 0;
  std::size_t first_kept = messages.size();
  for (std::size_t i = messages.size(); i-- > 0;) {
    const auto& message = messages[i];
    if (message.role == model::Role::System) continue;
    total = saturating_add(total, saturating_add(text_size(message), kMessageOverhead));
    if (total > room) break;
    first_kept = i;
  }

  // The kept run begins at its first user message; system messages inside it
  // are already in the result.
  auto kept = messages.subspan(first_kept);
  auto user = std::ranges::find_if(kept, [](const auto& m) { return m.role == model::Role::User; });
  for (auto it = user; it != kept.end(); ++it) {
    if (it->role != model::Role::System) result.push_back(it->clone());
  }
  return result;
}

}  // namespace lorvanta::routing
