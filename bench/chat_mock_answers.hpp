#pragma once
// What the benchmark's chat-completions mocks answer: a fixed completion JSON,
// and a stream of 20 content events, a usage event and [DONE].

#include <string>
#include <string_view>
#include <vector>

namespace lorvanta::bench {

constexpr int kContentEvents = 20;

constexpr std::string_view kCompletion =
    R"({"id":"chatcmpl-bench","object":"chat.completion","created":1765800000,"model":"bench-model",)"
    R"("choices":[{"index":0,"message":{"role":"assistant","content":"The answer is forty-two."},)"
    R"("logprobs":null,"finish_reason":"stop"}],)"
    R"("usage":{"prompt_tokens":12,"completion_tokens":6,"total_tokens":18}})";

// The stream's events, each with its blank line.
inline std::vector<std::string> stream_events() {
  std::vector<std::string> events;
  const std::string head =
      R"(data: {"id":"chatcmpl-bench","object":"chat.completion.chunk","created":1765800000,"model":"bench-model",)";
  for (int i = 0; i < kContentEvents; ++i) {
    events.push_back(head + R"("choices":[{"index":0,"delta":{"content":"token)" + std::to_string(i) +
                     R"( "},"finish_reason":null}]})" + "\n\n");
  }
  events.push_back(head +
                   R"("choices":[],"usage":{"prompt_tokens":12,"completion_tokens":20,"total_tokens":32}})" +
                   "\n\n");
  events.push_back("data: [DONE]\n\n");
  return events;
}

// What in a request body asks for a stream; for one held open after its first
// event; for one sent whole at once.
constexpr std::string_view kStreamAsked = R"("stream":true)";
constexpr std::string_view kHeldModel = R"("model":"bench-hold")";
constexpr std::string_view kBurstModel = R"("model":"bench-burst")";

}  // namespace lorvanta::bench
