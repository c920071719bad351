// Reading and writing chat requests: a typical 20-message conversation and a
// request of about 1 MiB, the latter also with its texts in other scripts than
// Latin. Figures in bytes per second of request JSON.

#include <benchmark/benchmark.h>

#include <span>
#include <string>

#include "model/chat_request.hpp"

namespace {

using lorvanta::model::ChatCompletionRequest;

// Mostly single-byte words, with one multi-byte sequence among them.
const char* const kMostlyAscii[] = {"the ",        "function ",   "returns ",     "a ",
                                    "value\n",     "when ",       "called ",      "with ",
                                    "\"quoted\" ", "arguments, ", "caf\xc3\xa9 ", "int x = 0;\n"};
// Greek, Cyrillic, CJK and an emoji: every string read checks sequences of two to four bytes.
const char* const kNonAscii[] = {"\xce\xb1\xce\xb2\xce\xb3 ",
                                 "\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5 ",
                                 "\xe6\x96\x87\xe5\xad\x97\xe5\x88\x97 ", "\xf0\x9f\x99\x82 ", "x = 1;\n"};

// Picks words at index seed * 7 mod the word count, with seed going up by one each time. With 12
// words and seed 1, that gives indices 7, 2, 9.
std::string message_text(std::size_t length, unsigned seed,
                         std::span<const char* const> words = kMostlyAscii) {
  std::string text;
  while (text.size() < length) text += words[(seed++ * 7u) % words.size()];
  // Cutting to length can split a multi-byte sequence. The next two lines trim it back to whole
  // sequences, so the text may end up to 3 bytes short. For example, a cut after "\xe6\x96" drops
  // the continuation byte 0x96 first, then the lead byte 0xE6.
  text.resize(length);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
  return text;
}

// Uses the model's own writer to escape the text. Slicing off the 9 bytes of {"model": and the 15
// bytes of ,"messages":[]} leaves the quoted JSON string. This depends on to_json writing exactly
// that shape.
std::string json_string(const std::string& text) {
  ChatCompletionRequest r;
  r.model = text;
  const std::string json = r.to_json();  // {"model":"...","messages":[]}
  return json.substr(9, json.size() - 9 - 15);
}

// A conversation of `messages` messages whose texts take about `text_bytes` each.
std::string request_body(int messages, std::size_t text_bytes,
                         std::span<const char* const> words = kMostlyAscii) {
  // The system message is always 400 bytes of the default words with seed 1, whatever word list
  // the other messages use.
  std::string body = R"({"model":"gpt-4o-mini","messages":[)";
  body += R"({"role":"system","content":)" + json_string(message_text(400, 1)) + "}";
  for (int i = 1; i < messages; ++i) {
    body += ",";
    // Messages cycle by i mod 5. 3 is a text-and-image user message, 4 is an assistant tool call
    // with empty content, and the rest alternate user for odd i and assistant for even i. So i = 1
    // through 8 give user, assistant, image, tool call, user, assistant, user, image.
    if (i % 5 == 3) {
      body +=
          R"({"role":"user","content":[{"type":"text","text":)" +
          json_string(message_text(text_bytes, i, words)) +
          R"(},{"type":"image_url","image_url":{"url":"https://example.invalid/i.png","detail":"low"}}]})";
    } else if (i % 5 == 4) {
      body += R"({"role":"assistant","content":"","tool_calls":[{"id":"call_1","type":"function",)"
              R"("function":{"name":"read_file","arguments":"{\"path\":\"src/main.cpp\"}"}}]})";
    } else {
      body += std::string(R"({"role":")") + (i % 2 ? "user" : "assistant") + R"(","content":)" +
              json_string(message_text(text_bytes, i, words)) + "}";
    }
  }
  body += R"(],"temperature":0.2,"max_tokens":1024,"stream":false,"tools":[{"type":"function","function":)"
          R"({"name":"read_file","description":"Reads a file","parameters":{"type":"object","properties":)"
          R"({"path":{"type":"string"}},"required":["path"]}}}],"tool_choice":"auto"})";
  return body;
}

const std::string& typical() {
  // Function-local statics build each body once, on first use, and share it across repeated runs.
  static const std::string body = request_body(20, 600);
  return body;
}
const std::string& large() {
  static const std::string body = request_body(200, 6300);
  return body;
}
const std::string& large_non_ascii() {
  static const std::string body = request_body(200, 6300, kNonAscii);
  return body;
}

void read(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto request = ChatCompletionRequest::from_json(body);
    // A failed parse marks the benchmark as skipped with the parser's message, so no throughput is
    // reported for it.
    if (!request) state.SkipWithError(request.error().to_string().c_str());
    benchmark::DoNotOptimize(request);
  }
  // Throughput counts input JSON bytes, the body's size times the number of iterations.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
}

void write(benchmark::State& state, const std::string& body) {
  // Parses once, outside the timed loop, so only to_json is timed.
  const auto request = ChatCompletionRequest::from_json(body);
  std::size_t written = 0;
  for (auto _ : state) {
    // A new string each iteration, so its allocation and growth are part of the time.
    std::string out = request->to_json();
    written = out.size();
    benchmark::DoNotOptimize(out);
  }
  // Uses the last output's size. Each iteration writes the same request, so every output has that
  // size.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written));
  state.counters["body_bytes"] = static_cast<double>(written);
}

// The writer alone: into a buffer kept from one request to the next, so that the
// figure does not include the page faults of a fresh allocation.
void write_reused(benchmark::State& state, const std::string& body) {
  const auto request = ChatCompletionRequest::from_json(body);
  std::string out;
  for (auto _ : state) {
    // clear() keeps the capacity, so after the first iteration appending needs no new allocation.
    out.clear();
    request->append_json(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
  state.counters["body_bytes"] = static_cast<double>(out.size());
}

void BM_ReadTypical(benchmark::State& state) { read(state, typical()); }
void BM_ReadLarge(benchmark::State& state) { read(state, large()); }
void BM_ReadLargeNonAscii(benchmark::State& state) { read(state, large_non_ascii()); }
void BM_WriteTypical(benchmark::State& state) { write(state, typical()); }
void BM_WriteLarge(benchmark::State& state) { write(state, large()); }

void BM_WriteTypicalReusedBuffer(benchmark::State& state) { write_reused(state, typical()); }
void BM_WriteLargeReusedBuffer(benchmark::State& state) { write_reused(state, large()); }

BENCHMARK(BM_ReadTypical);
BENCHMARK(BM_ReadLarge);
BENCHMARK(BM_ReadLargeNonAscii);
BENCHMARK(BM_WriteTypical);
BENCHMARK(BM_WriteLarge);
BENCHMARK(BM_WriteTypicalReusedBuffer);
BENCHMARK(BM_WriteLargeReusedBuffer);

}  // namespace
