// The routing work done for every chat-completions request: the intent
// classification and the whole routing decision, over a 50-message
// conversation of about 100 KiB.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "config/config.hpp"
#include "model/chat_request.hpp"
#include "server/routing/intent_classifier.hpp"
#include "server/routing/routing_decision.hpp"

namespace {

using lorvanta::model::ChatMessage;
using lorvanta::model::Role;

// Words that hold none of the classifier's keywords, so the last message is
// searched to its end for every list.
constexpr std::string_view kFiller =
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et "
    "dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut "
    "aliquip. ";

std::string text_of(std::size_t bytes, std::string_view extra) {
  std::string text(extra);
  while (text.size() < bytes) text += kFiller;
  text.resize(bytes);
  return text;
}

// One system message, then users and assistants in turn, about 2 KiB each.
std::vector<ChatMessage> conversation(std::string_view extra) {
  std::vector<ChatMessage> messages;
  for (int i = 0; i < 50; ++i) {
    ChatMessage m;
    m.role = i == 0 ? Role::System : (i % 2 == 1 ? Role::User : Role::Assistant);
    m.content = text_of(2048, extra);
    messages.push_back(std::move(m));
  }
  messages.back().role = Role::User;
  return messages;
}

void BM_ClassifyIntentAscii(benchmark::State& state) {
  const auto messages = conversation("");
  for (auto _ : state) benchmark::DoNotOptimize(lorvanta::routing::classify_intent(messages));
}
BENCHMARK(BM_ClassifyIntentAscii)->Unit(benchmark::kMicrosecond);

void BM_ClassifyIntentNonAscii(benchmark::State& state) {
  const auto messages = conversation("Na\xC3\xAFve CAF\xC3\x89 \xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3. ");
  for (auto _ : state) benchmark::DoNotOptimize(lorvanta::routing::classify_intent(messages));
}
BENCHMARK(BM_ClassifyIntentNonAscii)->Unit(benchmark::kMicrosecond);

lorvanta::model::ChatCompletionRequest request() {
  lorvanta::model::ChatCompletionRequest r;
  r.model = "remote-model";
  r.messages = conversation("");
  return r;
}

// Classified, listed, and fitted to the budget of an 8192-token context.
void BM_RouteDecisionFastRouted(benchmark::State& state) {
  lorvanta::config::Config config;
  config.routing.fast_local_intents = {"UNKNOWN"};
  config.routing.confidence_threshold = 0.3f;
  const auto r = request();
  for (auto _ : state) benchmark::DoNotOptimize(lorvanta::routing::decide_route(r, config));
}
BENCHMARK(BM_RouteDecisionFastRouted)->Unit(benchmark::kMicrosecond);

// Classified, not listed: remote.
void BM_RouteDecisionRemote(benchmark::State& state) {
  lorvanta::config::Config config;
  config.routing.fast_local_intents = {};
  const auto r = request();
  for (auto _ : state) benchmark::DoNotOptimize(lorvanta::routing::decide_route(r, config));
}
BENCHMARK(BM_RouteDecisionRemote)->Unit(benchmark::kMicrosecond);

}  // namespace
