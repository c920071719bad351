/*
 * Tests RelayStream, which wraps an upstream response body. It hands each chunk on unchanged,
 * reads usage counts from the stream's "data:" lines into the shared statistics (on the local or
 * the remote counters), and logs one line when the stream ends. Each row runs twice, once pulled
 * with next() and once taken with next_ready(), and both runs must give the same result.
 * RoadFixture supplies a fresh state, its statistics and the captured log for each run.
 */
#include "server/chat/relay_stream.hpp"

#include <gtest/gtest.h>

#include "server/chat/road_fixture.hpp"
#include "support/row_printer.hpp"

namespace lorvanta::server::chat {
namespace {

using testing::chunk;
using testing::Counts;
using testing::Drained;

// One SSE data line carrying both counts, ended by a single "\n".
std::string usage_line(int prompt, int completion) {
  return "data: {\"usage\":{\"prompt_tokens\":" + std::to_string(prompt) +
         ",\"completion_tokens\":" + std::to_string(completion) + "}}\n";
}

// One relay row: the upstream's steps, the prompt and completion totals the stream must add, and
// whether it ends in a client error.
struct RelayCase {
  std::string name;
  bool is_local;
  std::deque<client::BodyStep> upstream;
  std::uint64_t prompt;  // tokens the stream adds
  std::uint64_t completion;
  bool fails = false;
};

void PrintTo(const RelayCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

// relay() wraps the scripted steps in a RelayStream for model "m". `released` is shared so a test
// can see when the upstream body is let go, and is_local picks which stream counters the tokens
// land on.
class RelayStreamTest : public testing::RoadFixture, public ::testing::WithParamInterface<RelayCase> {
 protected:
  // `ready`: every step has arrived already.
  std::unique_ptr<RelayStream> relay(std::deque<client::BodyStep> steps, bool is_local,
                                     std::shared_ptr<bool> released = std::make_shared<bool>(false),
                                     bool ready = false) {
    return std::make_unique<RelayStream>(std::make_unique<testing::ScriptedResponseBody>(
                                             std::move(steps), nullptr, std::move(released), ready),
                                         state->stats, "m", is_local);
  }
};

// The whole body taken without waiting, as a writer joins what is ready.
Drained drain_ready(net::BodySource& source) {
  Drained out;
  for (;;) {
    // next_ready() gives nothing when no step is waiting. Every step is ready here, so an empty
    // result means the relay held one back.
    std::optional<net::BodyPiece> piece = source.next_ready();
    if (!piece) {
      ADD_FAILURE() << "a ready step was not handed on";
      return out;
    }
    // A chunk continues the loop; an error or an end stops it.
    if (auto* chunk = std::get_if<net::BodyChunk>(&*piece)) {
      out.chunks.push_back(std::move(chunk->bytes));
    } else if (auto* error = std::get_if<net::BodyError>(&*piece)) {
      out.error = error->message;
      return out;
    } else {
      out.ended = true;
      return out;
    }
  }
}

// The chunks the relay must hand on: the chunk steps in order, with any error step left out.
std::vector<std::string> chunks_of(const std::deque<client::BodyStep>& steps) {
  std::vector<std::string> out;
  for (const auto& step : steps) {
    if (const auto* c = std::get_if<net::BodyChunk>(&step)) out.push_back(c->bytes);
  }
  return out;
}

std::uint64_t total_size(const std::vector<std::string>& chunks) {
  std::uint64_t n = 0;
  for (const auto& c : chunks) n += c.size();
  return n;
}

// Pulled one step at a time, or taken as they are ready: the same chunks, counts and lines.
TEST_P(RelayStreamTest, PassesChunksOnAndCountsUsage) {
  const RelayCase& c = GetParam();
  // start() runs on each pass, so each mode begins with fresh statistics and an empty log.
  for (const bool ready : {false, true}) {
    SCOPED_TRACE(ready ? "taken ready" : "pulled");
    start();
    auto source = relay(c.upstream, c.is_local, std::make_shared<bool>(false), ready);
    const Drained drained =
        ready ? drain_ready(*source) : testing::run_to_completion(testing::drain_source(*source));
    const std::vector<std::string> sent = chunks_of(c.upstream);
    EXPECT_EQ(drained.chunks, sent);
    EXPECT_EQ(source->bytes_relayed(), total_size(sent));

    // Only the stream token counters of one side change; the relay adds to no request counter. The
    // model entry holds the tokens but no request counts.
    Counts expected;
    (c.is_local ? expected.llm_stream_input : expected.remote_stream_input) = c.prompt;
    (c.is_local ? expected.llm_stream_output : expected.remote_stream_output) = c.completion;
    expected.model = {0, c.prompt, c.completion, 0};
    // A stream that counts nothing and does not fail leaves no entry for the model.
    const bool touched = c.prompt != 0 || c.completion != 0 || c.fails;
    if (!touched) expected.model = {};
    // A failure adds one to remote_stream_mid_errors, the only mid-error counter Counts reads,
    // even on the local road.
    expected.mid_errors = c.fails ? 1 : 0;
    Counts got = counts("m");
    // When a failure counted no tokens, whether a model entry exists is not pinned, so it is
    // blanked before comparing.
    if (c.fails && c.prompt == 0 && c.completion == 0) got.model = {};
    EXPECT_EQ(got, expected);

    // The logged byte count is the total size of the chunks handed on.
    const std::string bytes = std::to_string(total_size(sent));
    // A failure ends with the error's message instead of an end, and logs an ERROR line. That line
    // carries the connect and timeout flags, then the message and, after the arrow, the cause.
    if (c.fails) {
      EXPECT_FALSE(drained.ended);
      EXPECT_EQ(drained.error, "connection closed before message completed");
      EXPECT_EQ(
          log_lines(),
          std::vector<std::string>{
              "ERROR lorvanta::server: Stream mid-response disconnect (model=m elapsed=*s bytes=" + bytes +
              " connect=false timeout=true): connection closed before message completed \u2192 "
              "reset by peer"});
    } else {
      EXPECT_TRUE(drained.ended);
      EXPECT_EQ(log_lines(),
                std::vector<std::string>{
                    "INFO lorvanta::server: Stream complete (model=m elapsed=*s bytes=" + bytes + ")"});
    }
  }
}

// Exactly kLineBufferLimit bytes, so any partial line that holds it has reached the line buffer's
// limit.
const std::string kBig(kLineBufferLimit, 'x');

// A client error with connect false, timeout true and body true, whose message and cause the
// failure row expects in the log.
client::BodyStep broken() {
  return testing::client_error("connection closed before message completed", {"reset by peer"}, false, true,
                               true);
}

// The rows show these rules. Usage from several lines is summed (1+3+5=9, 2+4+6=12). A line split
// over chunks is read once, when its "\n" arrives, and CRLF endings are accepted. A last line with
// no line feed is never read. Empty chunks are passed on. Fields other than lowercase "data:" are
// ignored. A line counts only when it has both counts as integers, so the partial line and the
// 10.0 line add nothing. A partial that reaches the limit is dropped with its tokens, while a long
// line under the limit is still read. Tokens counted before a failure are kept.
INSTANTIATE_TEST_SUITE_P(
    Rows, RelayStreamTest,
    ::testing::Values(
        RelayCase{"Remote",
                  false,
                  {chunk("data: {\"choices\":[]}\n\n"), chunk(usage_line(10, 5)), chunk("data: [DONE]\n\n")},
                  10,
                  5},
        RelayCase{"Local", true, {chunk(usage_line(7, 3) + "\ndata: [DONE]\n\n")}, 7, 3},
        RelayCase{"UsageInSeveralEvents",
                  false,
                  {chunk(usage_line(1, 2) + usage_line(3, 4)), chunk(usage_line(5, 6))},
                  9,
                  12},
        RelayCase{"SplitLineCountedOnce",
                  false,
                  {chunk("data: {\"usage\":{\"prompt_t"), chunk("okens\":4,\"completion_tokens\":1}}"),
                   chunk("\n")},
                  4,
                  1},
        RelayCase{"CrLf",
                  false,
                  {chunk("data: {\"usage\":{\"prompt_tokens\":2,\"completion_tokens\":2}}\r\n\r\n")},
                  2,
                  2},
        RelayCase{"LastLineWithoutFeedUnread",
                  false,
                  {chunk(usage_line(1, 1)),
                   chunk("data: {\"usage\":{\"prompt_tokens\":9,\"completion_tokens\":9}}")},
                  1,
                  1},
        RelayCase{"EmptyChunks", false, {chunk(""), chunk(usage_line(1, 1)), chunk("")}, 1, 1},
        RelayCase{"OtherFieldsAndCase",
                  false,
                  {chunk("event: x\nid: 1\nretry: 5\n: comment\nDATA: " + usage_line(5, 5).substr(6) +
                         "data:  [DONE]\n")},
                  0,
                  0},
        RelayCase{"ZeroAndPartialUsage",
                  false,
                  {chunk(usage_line(0, 0) + "data: {\"usage\":{\"completion_tokens\":3}}\n" +
                         "data: {\"usage\":{\"prompt_tokens\":10.0,\"completion_tokens\":3}}\n" +
                         usage_line(10, 0))},
                  10,
                  0},
        RelayCase{"LongPartialDropped",
                  false,
                  {chunk("data: {\"usage\":{\"prompt_tokens\":1,\"pad\":\"" + kBig),
                   chunk("\",\"completion_tokens\":1}}\n"), chunk(usage_line(3, 3))},
                  3,
                  3},
        RelayCase{"LongLineReadWhenItEnds",
                  false,
                  {chunk("data: {\"pad\":\"" + kBig.substr(0, 65000)),
                   chunk("\",\"usage\":{\"prompt_tokens\":8,\"completion_tokens\":1}}\n")},
                  8,
                  1},
        RelayCase{"MidStreamFailureRemote", false, {chunk(usage_line(2, 1)), broken()}, 2, 1, true},
        RelayCase{"MidStreamFailureLocalCountsRemote", true, {chunk("data: {}\n"), broken()}, 0, 0, true}),
    [](const auto& info) { return info.param.name; });

// The 100 000-byte string is far past any small-string buffer. An equal data() pointer shows the
// relay moved the upstream's own buffer on and did not copy it.
TEST_F(RelayStreamTest, ChunkIsTheUpstreamsOwnString) {
  start();
  std::string big(100'000, 'a');
  const char* bytes = big.data();
  std::deque<client::BodyStep> steps;
  steps.push_back(chunk(std::move(big)));  // not through an initializer list, which copies
  auto source = relay(std::move(steps), false);
  net::BodyPiece piece = testing::run_to_completion(source->next());
  ASSERT_TRUE(std::holds_alternative<net::BodyChunk>(piece));
  EXPECT_EQ(std::get<net::BodyChunk>(piece).bytes.data(), bytes);
}

// Dropping the relay before its end releases the upstream body only at destruction and writes no
// log line. It keeps the one prompt token already counted.
TEST_F(RelayStreamTest, ReleasedEarlyReleasesTheUpstreamSilently) {
  start();
  auto released = std::make_shared<bool>(false);
  auto source = relay({chunk(usage_line(1, 1)), chunk("more")}, false, released);
  testing::run_to_completion(source->next());
  EXPECT_FALSE(*released);
  source.reset();
  EXPECT_TRUE(*released);
  EXPECT_EQ(log_lines(), std::vector<std::string>{});
  EXPECT_EQ(counts("m").remote_stream_input, 1u);
}

// The relay holds its own share of the statistics, so they outlive the state's reset and expire
// only when the relay is destroyed.
TEST_F(RelayStreamTest, StatisticsOutliveTheState) {
  start();
  auto source = relay({chunk(usage_line(4, 4))}, true);
  std::weak_ptr<core::Locked<core::ProxyStats>> stats = state->stats;
  state.reset();
  testing::run_to_completion(testing::drain_source(*source));
  ASSERT_FALSE(stats.expired());
  EXPECT_EQ(stats.lock()->read([](const core::ProxyStats& s) { return s.llm_stream_input_tokens; }), 4u);
  source.reset();
  EXPECT_TRUE(stats.expired());
  // Takes and discards the completion line the drained stream logged.
  log_lines();
}

}  // namespace
}  // namespace lorvanta::server::chat
