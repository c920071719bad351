// The five chat roads of the running service against a mock upstream and a
// mock local LLM, over HTTP/1.1 and HTTP/2: what the mocks received, what the
// client got, the statistics and the log lines.

#include <gtest/gtest.h>

#include "integration/chat_service.hpp"
#include "support/row_printer.hpp"

namespace lorvanta::integration {
namespace {

using testing::MockUpstream;
using Change = std::map<std::string, long long>;
using Lines = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

const std::string kJson = "Content-Type: application/json";

// Builds a chat request by plain concatenation with no JSON escaping, so model and text must
// already be valid JSON string content. PeerTextsStayOnOneLogLine relies on this to send escape
// sequences written as JSON escapes.
std::string chat(const std::string& model, const std::string& text, bool stream = false) {
  return R"({"model":")" + model + R"(","messages":[{"role":"user","content":")" + text + "\"}]" +
         (stream ? R"(,"stream":true)" : "") + "}";
}
// The body as the service writes it on.
std::string sent_body(const std::string& model, const std::string& text, bool stream = false) {
  // Matches chat() except that a streaming body gains stream_options with include_usage true. The
  // mocks must receive this, so the service adds it before it forwards a stream.
  return R"({"model":")" + model + R"(","messages":[{"role":"user","content":")" + text + "\"}]" +
         (stream ? R"(,"stream":true,"stream_options":{"include_usage":true})" : "") + "}";
}

// The first log line of every chat request. bypass is printed as true only when the service took
// the bypass header.
std::string request_line(const std::string& model, bool stream, bool bypass) {
  return std::string("INFO lorvanta::server: Chat completion request: model=") + model +
         ", messages=1, stream=" + (stream ? "true" : "false") + ", bypass=" + (bypass ? "true" : "false");
}
std::string info(const std::string& text) { return "INFO lorvanta::server: " + text; }
std::string error(const std::string& text) { return "ERROR lorvanta::server: " + text; }

// An upstream reply whose usage, 10 prompt and 5 completion tokens, the non-stream roads add to
// the statistics.
const std::string kUsage = R"({"id":"c1","usage":{"prompt_tokens":10,"completion_tokens":5}})";

// An event-stream head and body in chunks of the upstream's own choosing.
std::string chunked(const std::string& bytes) {
  // Frames bytes as one HTTP/1.1 chunk: the length in hex, CRLF, the bytes, CRLF. For example,
  // data: {} with two line feeds is 10 bytes, so it is framed with the size a.
  std::ostringstream size;
  size << std::hex << bytes.size();
  return size.str() + "\r\n" + bytes + "\r\n";
}
// A 200 head for scripts that write their chunks themselves rather than through event_stream.
const std::string kEventHead =
    "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ntransfer-encoding: chunked\r\n\r\n";
// The zero-length chunk that ends a chunked body; scripts that close before it leave the body cut
// off.
const std::string kLastChunk = "0\r\n\r\n";

// Pushed after each chunk so the mock's writes are spread out in time rather than sent as one.
const MockUpstream::Action kShortPause = MockUpstream::Pause{std::chrono::milliseconds(5)};

// The reason phrase is always X, yet the service's log lines carry the standard phrase for the
// status (503 Service Unavailable), so the log does not echo the mock's phrase.
MockUpstream::Script event_stream(const std::vector<std::string>& chunks, unsigned status = 200) {
  MockUpstream::Script script{
      MockUpstream::Write{"HTTP/1.1 " + std::to_string(status) +
                          " X\r\ncontent-type: text/event-stream\r\ntransfer-encoding: chunked\r\n\r\n"}};
  for (const auto& c : chunks) {
    script.push_back(MockUpstream::Write{chunked(c)});
    script.push_back(kShortPause);
  }
  script.push_back(MockUpstream::Write{kLastChunk});
  return script;
}

// The client must get exactly these bytes back, since the relay passes the event data on
// unchanged.
std::string joined(const std::vector<std::string>& chunks) {
  std::string all;
  for (const auto& c : chunks) all += c;
  return all;
}

// Each test object builds its own ChatService as a member, so tests in this fixture do not share a
// running service or its mocks.
class ChatRoadsTest : public ::testing::TestWithParam<Protocol> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(chat_.ready()) << chat_.service->process->err();
    // Discards the log lines written so far, so take_log in the test returns only the lines of
    // this test's requests.
    chat_.take_log();
    // Snapshot of the statistics that change() compares against. The expected Change maps list
    // only the counters a request moved.
    before_ = chat_.stats();
  }

  // Appends the JSON content type to the caller's headers and sends the request over the protocol
  // under test.
  HttpAnswer post(const std::string& body, std::vector<std::string> headers = {}) {
    headers.push_back(kJson);
    return http_call(GetParam(), chat_.port(), {"POST", "/v1/chat/completions", std::move(headers), body});
  }
  Change change() { return stats_change(before_, chat_.stats()); }

  // The headers the mock received, less the ones HTTP itself needs.
  static Pairs own_headers(const MockUpstream::Received& r) {
    // Drops host, content-length and accept, which the HTTP client sets itself. The other headers
    // keep the order they were received in, so the comparisons also check that order.
    Pairs out;
    for (const auto& h : r.headers) {
      if (h.first != "host" && h.first != "content-length" && h.first != "accept") out.push_back(h);
    }
    return out;
  }

  ChatService chat_;
  nlohmann::json before_;
};

// The x-request-id the upstream sends twice surfaces once, as req-7, in x-lorvanta-request-id. The
// upstream's server header and the client's X-Other header are not passed on, while the client's
// Authorization is.
TEST_P(ChatRoadsTest, RemoteRoad) {
  chat_.remote.push(
      MockUpstream::reply(200, kUsage, "x-request-id: req-7\r\nx-request-id: req-8\r\nserver: m\r\n"));
  const HttpAnswer answer = post(chat("gpt-x", "hi"), {"Authorization: Bearer client", "X-Other: 1"});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, kUsage);
  EXPECT_EQ(answer.header("content-type"), "application/json");
  EXPECT_EQ(answer.header("x-lorvanta-request-id"), "req-7");
  EXPECT_EQ(answer.count("server"), 0u);

  const auto received = chat_.remote.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].request_line, "POST /v1/chat/completions HTTP/1.1");
  EXPECT_EQ(own_headers(received[0]),
            (Pairs{{"content-type", "application/json"}, {"authorization", "Bearer client"}}));
  EXPECT_EQ(*received[0].header("content-length"), std::to_string(sent_body("gpt-x", "hi").size()));
  EXPECT_EQ(received[0].body, sent_body("gpt-x", "hi"));

  // requests_processed counts every request. kUsage's 10 and 5 tokens go both to the remote
  // counters and under the model's name.
  EXPECT_EQ(change(), (Change{{"requests_processed", 1},
                              {"remote/requests", 1},
                              {"remote/input_tokens", 10},
                              {"remote/output_tokens", 5},
                              {"per_model/gpt-x/requests", 1},
                              {"per_model/gpt-x/input_tokens", 10},
                              {"per_model/gpt-x/output_tokens", 5}}));
  // The elapsed time appears as * in the lines take_log returns, so the lines compare exactly.
  EXPECT_EQ(chat_.take_log(), (Lines{request_line("gpt-x", false, false),
                                     info("Non-stream complete (model=gpt-x elapsed=*s status=200 OK)")}));
}

// With x-lorvanta-bypass: TRUE (the stream test uses lower case), the request goes straight to the
// remote. The model's configured key (Bearer sk-test) and a user-agent replace the client's
// Authorization. The upstream's 502 and HTML body come back unchanged with no request id added, no
// tokens are counted, and only the request line is logged.
TEST_P(ChatRoadsTest, BypassRoad) {
  chat_.remote.push(MockUpstream::reply(502, "<html>busy</html>", "x-request-id: r\r\n"));
  const HttpAnswer answer = post(chat("keyed-model", "list the files"),
                                 {"Authorization: Bearer client", "x-lorvanta-bypass: TRUE"});
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(answer.body, "<html>busy</html>");
  EXPECT_EQ(answer.header("content-type"), "application/json");
  EXPECT_EQ(answer.count("x-lorvanta-request-id"), 0u);
  const auto received = chat_.remote.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(own_headers(received[0]), (Pairs{{"content-type", "application/json"},
                                             {"authorization", "Bearer sk-test"},
                                             {"user-agent", "agent/1"}}));
  EXPECT_EQ(received[0].body, sent_body("keyed-model", "list the files"));
  EXPECT_EQ(change(), (Change{{"requests_processed", 1},
                              {"remote/bypass_requests", 1},
                              {"per_model/keyed-model/requests", 1}}));
  EXPECT_EQ(chat_.take_log(), Lines{request_line("keyed-model", false, true)});
}

// local-model is served by the local mock. The client's Authorization is not forwarded there, the
// remote mock gets nothing, and the usage counts go under llm.
TEST_P(ChatRoadsTest, LocalRoadAsReceived) {
  chat_.local.push(MockUpstream::reply(200, R"({"usage":{"prompt_tokens":100,"completion_tokens":20}})"));
  const HttpAnswer answer = post(chat("local-model", "hi"), {"Authorization: Bearer client"});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"usage":{"prompt_tokens":100,"completion_tokens":20}})");
  const auto received = chat_.local.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].request_line, "POST /v1/chat/completions HTTP/1.1");
  EXPECT_EQ(own_headers(received[0]), (Pairs{{"content-type", "application/json"}}));
  EXPECT_EQ(received[0].body, sent_body("local-model", "hi"));
  EXPECT_EQ(chat_.remote.received().size(), 0u);
  EXPECT_EQ(change(), (Change{{"requests_processed", 1},
                              {"llm/requests", 1},
                              {"llm/input_tokens", 100},
                              {"llm/output_tokens", 20},
                              {"per_model/local-model/requests", 1},
                              {"per_model/local-model/input_tokens", 100},
                              {"per_model/local-model/output_tokens", 20}}));
  EXPECT_EQ(chat_.take_log(), (Lines{request_line("local-model", false, false),
                                     info("Local LLM complete (model=local-model elapsed=*s)")}));
}

// gpt-x with the text list the files is routed to the local LLM (intent SHELL, confidence 0.80).
// The forwarded model becomes local-model, and the statistics count local-model, not gpt-x. The
// local 400 is answered as it came.
TEST_P(ChatRoadsTest, FastLocalRoad) {
  chat_.local.push(MockUpstream::reply(400, R"({"error":"context length exceeded"})"));
  const HttpAnswer answer = post(chat("gpt-x", "list the files"));
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body, R"({"error":"context length exceeded"})");
  const auto received = chat_.local.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body, sent_body("local-model", "list the files"));
  EXPECT_EQ(chat_.remote.received().size(), 0u);  // no fallback without a stream
  EXPECT_EQ(change(),
            (Change{{"requests_processed", 1}, {"llm/requests", 1}, {"per_model/local-model/requests", 1}}));
  EXPECT_EQ(chat_.take_log(),
            (Lines{request_line("gpt-x", false, false),
                   info("Fast routing (non-stream): intent=SHELL conf=0.80 \u2192 local LLM, messages 1/1"),
                   info("Local LLM complete (model=local-model elapsed=*s)")}));
}

// A bypassed stream is relayed byte for byte with no-cache and x-accel-buffering: no. The tokens
// come from the usage event, 9 and 2, and go to the stream counters and the model's totals; the
// model's stream_requests is counted, not its requests.
TEST_P(ChatRoadsTest, StreamRoadRemote) {
  const std::vector<std::string> chunks{
      "data: {\"choices\":[{\"delta\":{\"content\":\"He\"}}]}\n\n",
      "data: {\"choices\":[{\"delta\":{\"content\":\"llo\"}}]}\n\n",
      "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":9,\"completion_tokens\":2}}\n\n",
      "data: [DONE]\n\n"};
  chat_.remote.push(event_stream(chunks));
  const HttpAnswer answer =
      post(chat("gpt-x", "hi", true), {"x-lorvanta-bypass: true", "authorization: Basic x"});
  EXPECT_EQ(answer.error, "");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, joined(chunks));
  EXPECT_EQ(answer.header("content-type"), "text/event-stream");
  EXPECT_EQ(answer.header("cache-control"), "no-cache");
  EXPECT_EQ(answer.header("x-accel-buffering"), "no");
  const auto received = chat_.remote.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(own_headers(received[0]),
            (Pairs{{"content-type", "application/json"}, {"authorization", "Basic x"}}));
  EXPECT_EQ(received[0].body, sent_body("gpt-x", "hi", true));
  EXPECT_EQ(change(), (Change{{"requests_processed", 1},
                              {"remote/stream_requests", 1},
                              {"remote/stream_input_tokens", 9},
                              {"remote/stream_output_tokens", 2},
                              {"per_model/gpt-x/stream_requests", 1},
                              {"per_model/gpt-x/input_tokens", 9},
                              {"per_model/gpt-x/output_tokens", 2}}));
  // bytes= is the total of the event bytes relayed, without the chunk framing.
  EXPECT_EQ(chat_.take_log(),
            (Lines{request_line("gpt-x", true, true), info("Stream complete (model=gpt-x elapsed=*s bytes=" +
                                                           std::to_string(joined(chunks).size()) + ")")}));
}

// The relay's line rules over a real connection: lines split across chunks,
// CRLF, [DONE], two blanks, DATA:, a partial line beyond the bound, usage in
// several events.
TEST_P(ChatRoadsTest, StreamRoadLocalLineRules) {
  // Longer than the held bound plus any one piece the client hands on, so the line
  // is dropped however the bytes are split on the way.
  const std::string big(200'000, 'x');
  // Worked total: the usage split over two chunks with CRLF counts 1 and 2, and the DATA: line is
  // not counted. Counting goes on after both [DONE] lines, the overlong 50/50 line is dropped, and
  // data: without a space counts 3 and 0. The zero line adds nothing, and the unterminated last
  // line is never read. So 4 input and 2 output tokens: usage events add up.
  const std::vector<std::string> chunks{
      "data: {\"usage\":{\"prompt_",
      "tokens\":1,\"completion_tokens\":2}}\r\n\r\n",
      "DATA: {\"usage\":{\"prompt_tokens\":100,\"completion_tokens\":100}}\n",
      "data:  [DONE]\ndata:[DONE]\n: comment\nevent: x\n",
      "data: {\"usage\":{\"prompt_tokens\":50,\"pad\":\"" + big,
      "\",\"completion_tokens\":50}}\n",
      "data:{\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":0}}\n"
      "data: {\"usage\":{\"prompt_tokens\":0,\"completion_tokens\":0}}\n",
      "data: {\"usage\":{\"prompt_tokens\":7,\"completion_tokens\":7}}"};  // no line feed: never read
  chat_.local.push(event_stream(chunks));
  const HttpAnswer answer = post(chat("local-model", "hi", true));
  EXPECT_EQ(answer.error, "");
  EXPECT_EQ(answer.status, 200);
  // The line rules affect only the counts. The client still receives every byte, including the
  // dropped long line and the unterminated tail.
  EXPECT_EQ(answer.body, joined(chunks));
  ASSERT_EQ(chat_.local.received().size(), 1u);
  EXPECT_EQ(chat_.local.received()[0].body, sent_body("local-model", "hi", true));
  EXPECT_EQ(change(), (Change{{"requests_processed", 1},
                              {"llm/stream_requests", 1},
                              {"llm/stream_input_tokens", 4},
                              {"llm/stream_output_tokens", 2},
                              {"per_model/local-model/stream_requests", 1},
                              {"per_model/local-model/input_tokens", 4},
                              {"per_model/local-model/output_tokens", 2}}));
  EXPECT_EQ(chat_.take_log(), (Lines{request_line("local-model", true, false),
                                     info("Stream complete (model=local-model elapsed=*s bytes=" +
                                          std::to_string(joined(chunks).size()) + ")")}));
}

struct FallbackCase {
  std::string name;
  std::string model;
  std::vector<std::string> client_headers;
  Pairs fallback_headers;
  std::string auth_source;
};

class FallbackTest : public ChatRoadsTest {};

// Here the local 400 on a streaming request leads to a fallback to the remote. The local LLM gets
// local-model, while the remote gets the client's keyed-model with the configured key and
// user-agent. Both llm stream_requests and local-model's stream_requests are counted, but the 5
// and 6 tokens go to remote and keyed-model, and each fallback step is logged at ERROR.
TEST_P(ChatRoadsTest, StreamFallbackWithKey) {
  chat_.local.push(MockUpstream::reply(400, R"({"error":"request exceeds the available context size"})"));
  const std::vector<std::string> chunks{
      "data: {\"usage\":{\"prompt_tokens\":5,\"completion_tokens\":6}}\n\n"};
  chat_.remote.push(event_stream(chunks));
  const HttpAnswer answer =
      post(chat("keyed-model", "list the files", true), {"authorization: Bearer client"});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, joined(chunks));
  ASSERT_EQ(chat_.local.received().size(), 1u);
  EXPECT_EQ(chat_.local.received()[0].body, sent_body("local-model", "list the files", true));
  ASSERT_EQ(chat_.remote.received().size(), 1u);
  EXPECT_EQ(own_headers(chat_.remote.received()[0]), (Pairs{{"content-type", "application/json"},
                                                            {"authorization", "Bearer sk-test"},
                                                            {"user-agent", "agent/1"}}));
  EXPECT_EQ(chat_.remote.received()[0].body, sent_body("keyed-model", "list the files", true));
  EXPECT_EQ(change(), (Change{{"requests_processed", 1},
                              {"llm/stream_requests", 1},
                              {"remote/stream_input_tokens", 5},
                              {"remote/stream_output_tokens", 6},
                              {"per_model/local-model/stream_requests", 1},
                              {"per_model/keyed-model/input_tokens", 5},
                              {"per_model/keyed-model/output_tokens", 6}}));
  EXPECT_EQ(
      chat_.take_log(),
      (Lines{
          request_line("keyed-model", true, false),
          info("Fast routing: intent=SHELL conf=0.80 \u2192 local LLM, messages 1/1"),
          error(
              R"(Local LLM 400 (model=keyed-model): {"error":"request exceeds the available context size"})"),
          error("Context overflow \u2014 falling back to remote for model=keyed-model"),
          error("Fallback request: url=" + chat_.remote.url("/v1/chat/completions") +
                " model=keyed-model auth_source=upstream-config"),
          error("Fallback to remote succeeded: status=200 OK"),
          info("Stream complete (model=keyed-model elapsed=*s bytes=" + std::to_string(chunks[0].size()) +
               ")")}));
}

// auth_source=client-passthrough: with no configured key in play, the client's Authorization
// reaches the remote. A 400 whose body is only context still counts as an overflow. The remote's
// 429 and its JSON become the answer, and no tokens are counted.
TEST_P(ChatRoadsTest, StreamFallbackWithoutKeyAnswersItsError) {
  chat_.local.push(MockUpstream::reply(400, "context"));
  chat_.remote.push(MockUpstream::reply(429, R"({"error":"slow down"})"));
  const HttpAnswer answer = post(chat("local-model", "hi", true), {"authorization: Bearer client"});
  EXPECT_EQ(answer.status, 429);
  EXPECT_EQ(answer.body, R"({"error":"slow down"})");
  EXPECT_EQ(answer.header("content-type"), "application/json");
  ASSERT_EQ(chat_.remote.received().size(), 1u);
  EXPECT_EQ(own_headers(chat_.remote.received()[0]),
            (Pairs{{"content-type", "application/json"}, {"authorization", "Bearer client"}}));
  EXPECT_EQ(change(), (Change{{"requests_processed", 1},
                              {"llm/stream_requests", 1},
                              {"per_model/local-model/stream_requests", 1}}));
  EXPECT_EQ(
      chat_.take_log(),
      (Lines{
          request_line("local-model", true, false), error("Local LLM 400 (model=local-model): context"),
          error("Context overflow \u2014 falling back to remote for model=local-model"),
          error("Fallback request: url=" + chat_.remote.url("/v1/chat/completions") +
                " model=local-model auth_source=client-passthrough"),
          error(R"(Fallback to remote failed: status=429 Too Many Requests body={"error":"slow down"})")}));
}

// A non-2xx event stream is still relayed with its status and body and is logged as an error.
// bytes=22 is the length of its one event: data: {"error":"no"} plus two line feeds.
TEST_P(ChatRoadsTest, StreamNon2xxIsRelayed) {
  chat_.remote.push(event_stream({"data: {\"error\":\"no\"}\n\n"}, 503));
  const HttpAnswer answer = post(chat("gpt-x", "hi", true));
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.body, "data: {\"error\":\"no\"}\n\n");
  EXPECT_EQ(answer.header("content-type"), "text/event-stream");
  EXPECT_EQ(
      chat_.take_log(),
      (Lines{request_line("gpt-x", true, false),
             error("Stream upstream returned non-2xx: 503 Service Unavailable (model=gpt-x local=false)"),
             info("Stream complete (model=gpt-x elapsed=*s bytes=22)")}));
}

// The mock sends the head and one 10-byte event, then closes without the last chunk. The client
// must see an error, the log reports bytes=10, and the break is counted in stream_mid_errors.
TEST_P(ChatRoadsTest, StreamBreakInMidBody) {
  chat_.remote.push({MockUpstream::Write{kEventHead + chunked("data: {}\n\n")}, MockUpstream::Close{}});
  const HttpAnswer answer = post(chat("gpt-x", "hi", true));
  EXPECT_NE(answer.error, "");  // cut off, not ended
  // HTTP/2 may reset the stream before the data that came before the break is sent.
  if (GetParam() == Protocol::http1) {
    EXPECT_EQ(answer.body, "data: {}\n\n");
  }
  const Lines log = chat_.take_log();
  // Exactly the request line and the disconnect line are expected. The disconnect's cause text
  // varies, so only its start is compared.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], request_line("gpt-x", true, false));
  EXPECT_TRUE(log[1].starts_with(
      "ERROR lorvanta::server: Stream mid-response disconnect (model=gpt-x elapsed=*s bytes=10 connect=false "
      "timeout=false): "))
      << log[1];
  EXPECT_EQ(change(), (Change{{"requests_processed", 1},
                              {"remote/stream_requests", 1},
                              {"remote/stream_mid_errors", 1},
                              {"per_model/gpt-x/stream_requests", 1}}));
}

// 2000 events, each followed by a 5 ms pause, take at least 10 seconds to write in full. The
// client call ends early with an error, and the test then requires that the upstream connection
// was closed while under half the bytes were written.
TEST_P(ChatRoadsTest, ClientLeavingMidStreamReleasesTheUpstream) {
  // Ten seconds of events at the least: the service lets go long before half of them, however
  // busy the machine, while an upstream it never released would write them all.
  constexpr int kEvents = 2000;
  MockUpstream::Script script{MockUpstream::Write{kEventHead}};
  // Head, every framed event and the last chunk together are what a full run would write; half of
  // this is the bound checked below.
  std::size_t all_bytes = kEventHead.size() + kLastChunk.size();
  for (int i = 0; i < kEvents; ++i) {
    const std::string event = chunked("data: {\"n\":" + std::to_string(i) + "}\n\n");
    all_bytes += event.size();
    script.push_back(MockUpstream::Write{event});
    script.push_back(kShortPause);
  }
  script.push_back(MockUpstream::Write{kLastChunk});
  chat_.remote.push(std::move(script));
  // A baseline, so only a close after this request satisfies the wait.
  const std::size_t closed_before = chat_.remote.closed_by_client();
  HttpCall call{"POST", "/v1/chat/completions", {kJson}, chat("gpt-x", "hi", true)};
  const HttpAnswer answer = http_call(GetParam(), chat_.port(), call, 1);
  EXPECT_NE(answer.error, "");
  EXPECT_TRUE(
      chat_.remote.wait_until([&](const MockUpstream& m) { return m.closed_by_client() > closed_before; }));
  EXPECT_LT(chat_.remote.bytes_written(), all_bytes / 2);
  // A client that leaves adds no completion or disconnect line to the log.
  EXPECT_EQ(chat_.take_log(), Lines{request_line("gpt-x", true, false)});
}

// Texts of a client and of upstreams, line feeds and escape sequences in them,
// reach the log escaped: every event stays one line, and nothing drives the console.
TEST_P(ChatRoadsTest, PeerTextsStayOnOneLogLine) {
  // A model name with a line feed and an escape character, written as JSON
  // escapes; the log writes the characters with escapes that read the same.
  const std::string forged = R"(gpt-x\n2024-01-01T00:00:00.000000Z ERROR lorvanta::server: forged\u001b[31m)";
  // The forged model travels as JSON escapes, so the service sees a real line feed and escape
  // character in the name. The log must show them as escapes within the one line.
  chat_.remote.push(MockUpstream::reply(200, kUsage));
  EXPECT_EQ(post(chat(forged, "hi")).status, 200);
  // The local 400 body carries a line feed and a clear-screen sequence, and the remote's 500
  // carries CR LF and a bell; both appear escaped in the fallback lines. auth_source is none
  // because this request sends no Authorization.
  chat_.local.push(MockUpstream::reply(400, "context\n\x1b[2Jforged"));
  chat_.remote.push(MockUpstream::reply(500, "bad\r\n\x07"));
  EXPECT_EQ(post(chat("local-model", "hi", true)).status, 500);

  EXPECT_EQ(
      chat_.take_log(),
      (Lines{request_line(forged, false, false),
             info("Non-stream complete (model=" + forged + " elapsed=*s status=200 OK)"),
             request_line("local-model", true, false),
             error(R"(Local LLM 400 (model=local-model): context\n\u001b[2Jforged)"),
             error("Context overflow \u2014 falling back to remote for model=local-model"),
             error("Fallback request: url=" + chat_.remote.url("/v1/chat/completions") +
                   " model=local-model auth_source=none"),
             error(R"(Fallback to remote failed: status=500 Internal Server Error body=bad\r\n\u0007)")}));
  // Beyond the log lines, the service's whole standard output must hold no raw escape byte.
  EXPECT_EQ(chat_.service->process->out().find('\x1b'), std::string::npos);
}

// One failure row: which mock gets the script, the chat body, the status and body answered, the
// log after the request line, and the counter changes besides requests_processed.
struct FailureCase {
  std::string name;
  bool to_local;  // the script goes to the local LLM's mock, else to the remote's
  MockUpstream::Script script;
  std::string body;  // the chat request
  long status;
  std::string answer;
  Lines log;  // after the request line; {remote} and {local} stand for the mocks' URLs
  Change change;
};

// The mocks' URLs in place of their names, and libcurl's measured times as "*".
std::string filled(std::string text, const ChatService& chat) {
  for (const auto& [name, url] : {std::pair<std::string, std::string>{"{remote}", chat.remote.url()},
                                  std::pair<std::string, std::string>{"{local}", chat.local.url()}}) {
    for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), url);
  }
  return text;
}
// libcurl's measured times vary from run to run: after 3 ms becomes after * ms, and after 5001
// milliseconds becomes after * milliseconds.
std::string timeless(const std::string& line) {
  static const std::regex measured(R"(after \d+ (ms|milliseconds))");
  return std::regex_replace(line, measured, "after * $1");
}

void PrintTo(const FailureCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

// What TimeOutBeforeHead waits for; the other rows' upstreams answer at once, far within it.
constexpr unsigned kUpstreamLimitSecs = 5;

// Unlike ChatRoadsTest, one ChatService built with kUpstreamLimitSecs is shared by every row under
// both protocols. It is created in the first SetUp and reset after the suite.
class ChatFailureTest : public ::testing::TestWithParam<std::tuple<Protocol, FailureCase>> {
 protected:
  void SetUp() override {
    if (!chat_) chat_ = std::make_unique<ChatService>(kUpstreamLimitSecs);
    ASSERT_TRUE(chat_->ready()) << chat_->service->process->err();
    // Drops the lines of earlier rows, so the log read below begins with this row's request line.
    chat_->take_log();
  }
  static void TearDownTestSuite() { chat_.reset(); }
  static std::unique_ptr<ChatService> chat_;
};

std::unique_ptr<ChatService> ChatFailureTest::chat_;

TEST_P(ChatFailureTest, AnswersCountsAndLogs) {
  const auto& [protocol, c] = GetParam();
  // An empty script queues nothing. Those rows send gone-model, whose errors name kGone, where
  // nothing listens.
  if (!c.script.empty()) (c.to_local ? chat_->local : chat_->remote).push(c.script);
  // Taken per row, since the shared service's statistics carry over from earlier rows.
  const nlohmann::json before = chat_->stats();
  const HttpAnswer answer =
      http_call(protocol, chat_->port(), {"POST", "/v1/chat/completions", {kJson}, c.body});
  EXPECT_EQ(answer.error, "");
  EXPECT_EQ(answer.status, c.status);
  EXPECT_EQ(answer.body, filled(c.answer, *chat_));
  EXPECT_EQ(answer.header("content-type"), "application/json");
  Lines expected_log;
  for (const auto& line : c.log) expected_log.push_back(filled(line, *chat_));
  // The probe's line comes when it comes; an earlier row's probe line is before the mark SetUp took.
  if (!expected_log.empty() && expected_log.back().find("TCP probe") != std::string::npos) {
    ASSERT_TRUE(chat_->wait_for_log("TCP probe"));
  }
  Lines log = chat_->take_log();
  ASSERT_FALSE(log.empty());
  // Drops the request line, which the rows' log lists leave out.
  log.erase(log.begin());
  // Masks libcurl's timings in every line so they compare with the rows' * ms and * milliseconds.
  for (auto& line : log) line = timeless(line);
  EXPECT_EQ(log, expected_log);
  Change expected = c.change;
  // Every row is one request, so requests_processed is added here rather than in each row.
  expected["requests_processed"] = 1;
  EXPECT_EQ(stats_change(before, chat_->stats()), expected);
}

// The JSON error body the service answers with when it cannot complete an upstream call.
std::string upstream_error(const std::string& text) {
  return R"({"error":{"code":"UPSTREAM_ERROR","message":"Upstream error: )" + text + R"("}})";
}

// Texts of the outgoing client's errors.
const std::string kGone = "http://127.0.0.2/v1/chat/completions";
const std::string kGoneSend = "error sending request for url (" + kGone + ")";
const std::string kGoneCause =
    "Failed to connect to 127.0.0.2 port 80 after * ms: Couldn't connect to server";
const std::string kGoneChain = kGoneSend + " \u2192 " + kGoneCause +
                               " \u2192 Couldn't connect to server \u2192 Connection refused (os error 111)";
// The tail of the chain when the local mock closes without sending a head.
const std::string kNoReply =
    " \u2192 Empty reply from server \u2192 Server returned nothing (no headers, no data)";

// The rows that break a body mid-read (BreakInMidBody, LocalBreakInMidBody) log nothing and count
// nothing. The 429 row counts a remote request, while the 503 row with an HTML body counts none. A
// remote stream that cannot connect also logs a TCP probe line after its connect error.
const std::vector<FailureCase> kFailures{
    {"NothingListens",
     false,
     {},
     chat("gone-model", "hi"),
     502,
     upstream_error("Failed to call upstream: " + kGoneSend),
     {error("Non-stream connect failed (model=gone-model elapsed=*s body_bytes=~2 connect=true "
            "timeout=false): " +
            kGoneChain)},
     {}},
    {"TimeOutBeforeHead",
     false,
     {MockUpstream::Hang{}},
     chat("gpt-x", "hi"),
     502,
     upstream_error("Failed to call upstream: error sending request for url ({remote})"),
     {error(
         "Non-stream connect failed (model=gpt-x elapsed=*s body_bytes=~2 connect=false timeout=true): error "
         "sending request for url ({remote}) \u2192 Operation timed out after * milliseconds with 0 bytes "
         "received "
         "\u2192 Timeout was reached")},
     {}},
    {"BreakInMidBody",
     false,
     {MockUpstream::Write{"HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\n{\"usage\""}, MockUpstream::Close{}},
     chat("gpt-x", "hi"),
     502,
     upstream_error("Failed to read upstream response: error reading a response body from url ({remote})"),
     {},
     {}},
    {"Status429Json",
     false,
     MockUpstream::reply(429, R"({"error":"slow"})"),
     chat("gpt-x", "hi"),
     429,
     R"({"error":"slow"})",
     {info("Non-stream complete (model=gpt-x elapsed=*s status=429 Too Many Requests)")},
     {{"remote/requests", 1}, {"per_model/gpt-x/requests", 1}}},
    {"Status503NotJson",
     false,
     MockUpstream::reply(503, "<html>down</html>"),
     chat("gpt-x", "hi"),
     503,
     "<html>down</html>",
     {info("Non-stream complete (model=gpt-x elapsed=*s status=503 Service Unavailable)")},
     {}},
    {"LocalNoAnswer",
     true,
     {MockUpstream::Close{}},
     chat("local-model", "hi"),
     502,
     upstream_error("Failed to call local LLM: error sending request for url ({local})"),
     {error("Local LLM failed (model=local-model elapsed=*s connect=false timeout=false): error sending "
            "request for "
            "url ({local})" +
            kNoReply)},
     {}},
    {"LocalBreakInMidBody",
     true,
     {MockUpstream::Write{"HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\n{"}, MockUpstream::Close{}},
     chat("local-model", "hi"),
     502,
     upstream_error("Failed to read local LLM response: error reading a response body from url ({local})"),
     {},
     {}},
    {"LocalStreamNoAnswer",
     true,
     {MockUpstream::Close{}},
     chat("local-model", "hi", true),
     502,
     upstream_error("Failed to call upstream: error sending request for url ({local})"),
     {error(
         "Local LLM stream failed (model=local-model elapsed=*s connect=false timeout=false): error sending "
         "request for url ({local})" +
         kNoReply)},
     {{"llm/stream_requests", 1}, {"per_model/local-model/stream_requests", 1}}},
    {"RemoteStreamNothingListensProbes",
     false,
     {},
     chat("gone-model", "hi", true),
     502,
     upstream_error("Failed to call upstream: " + kGoneSend),
     {error("Stream connect failed (model=gone-model elapsed=*s body_bytes=~2 connect=true timeout=false "
            "body=false "
            "decode=false): " +
            kGoneChain + " | debug: ClientError { kind: Connect, url: \"" + kGone +
            "\", curl_code: 7, os_error: 111, causes: [\"" + kGoneCause +
            "\", \"Couldn't connect to server\", \"Connection refused (os error 111)\"] }"),
      error("TCP probe 127.0.0.2:443 \u2192 unreachable: Connection refused (os error 111)")},
     {{"remote/stream_requests", 1}, {"per_model/gone-model/stream_requests", 1}}},
};

// Every failure row runs under both protocols against the same shared service.
INSTANTIATE_TEST_SUITE_P(Rows, ChatFailureTest,
                         ::testing::Combine(::testing::ValuesIn(kBothProtocols),
                                            ::testing::ValuesIn(kFailures)),
                         ProtocolRowName());

// Each road test runs once per protocol, each time with a fresh ChatService.
INSTANTIATE_TEST_SUITE_P(Protocols, ChatRoadsTest, ::testing::ValuesIn(kBothProtocols), ProtocolRowName());

}  // namespace
}  // namespace lorvanta::integration
