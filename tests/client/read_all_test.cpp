// Reading an answer body whole within a limit: where the read stops and what it
// reports, against scripted bodies.

#include <gmock/gmock.h>

#include <deque>
#include <memory>
#include <optional>

#include "client/client_fixture.hpp"
#include "support/row_printer.hpp"
#include "support/scripted_body.hpp"

namespace lorvanta::client::testing {
namespace {

using ScriptedAnswerBody = lorvanta::testing::ScriptedBody<ResponseBody, BodyStep>;

struct ReadAllCase {
  std::string name;
  std::vector<std::string> chunks;
  std::size_t limit;
  std::optional<std::string> body;  // none: the read fails for the limit
  int pulls;                        // the end counts as a pull
};
void PrintTo(const ReadAllCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class ReadAllTest : public ClientTest, public ::testing::WithParamInterface<ReadAllCase> {};

TEST_P(ReadAllTest, HoldsNoMoreThanTheLimit) {
  const ReadAllCase& c = GetParam();
  std::deque<BodyStep> steps;
  for (const auto& chunk : c.chunks) steps.push_back(net::BodyChunk{chunk});
  auto pulls = std::make_shared<int>(0);
  ScriptedAnswerBody body(std::move(steps), pulls);
  // The URL carries a user and password so that the failing rows can check that the error message
  // names the URL without them.
  auto read = run(read_all(body, "http://user:pw@127.0.0.1:9/v1", c.limit));
  // The outer result must hold a value before the inner expected, which is the body or a
  // ClientError, is looked at.
  ASSERT_TRUE(read.has_value());
  if (c.body) {
    ASSERT_TRUE(read->has_value()) << read->error().debug;
    EXPECT_EQ(**read, *c.body);
  } else {
    ASSERT_FALSE(read->has_value());
    const ClientError& e = read->error();
    EXPECT_EQ(e.message, "error reading a response body from url (http://127.0.0.1:9/v1)");
    // The cause names the row's limit, so a limit of 10 gives "answer body larger than the limit
    // of 10 bytes".
    EXPECT_THAT(e.causes, ::testing::ElementsAre("answer body larger than the limit of " +
                                                 std::to_string(c.limit) + " bytes"));
    EXPECT_TRUE(e.body);
    // A limit failure sets only the body flag, never connect, timeout or decode.
    EXPECT_FALSE(e.connect || e.timeout || e.decode);
  }
  EXPECT_EQ(*pulls, c.pulls);
}

// Pull counts: "OneByteBeyondStopsPulling" reaches 11 bytes on its second pull, so "more" is never
// pulled (2). "EmptyChunksAtTheLimit" reaches exactly 10 bytes on its first pull, yet it keeps
// pulling through both empty chunks and the end (4). "NothingAllowed" fails on its single byte.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReadAllTest,
    ::testing::Values(ReadAllCase{"Empty", {}, 10, "", 1},
                      ReadAllCase{"ExactlyTheLimit", {"12345", "", "67890"}, 10, "1234567890", 4},
                      ReadAllCase{
                          "OneByteBeyondStopsPulling", {"12345", "678901", "more"}, 10, std::nullopt, 2},
                      ReadAllCase{"FirstChunkBeyond", {"12345678901"}, 10, std::nullopt, 1},
                      ReadAllCase{"NothingAllowed", {"x"}, 0, std::nullopt, 1},
                      ReadAllCase{"EmptyChunksAtTheLimit", {"1234567890", "", ""}, 10, "1234567890", 4}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lorvanta::client::testing
