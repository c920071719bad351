// Answer heads as the client reads them from libcurl's header lines.

#include <gmock/gmock.h>

#include "client/client_fixture.hpp"
#include "support/header_pairs.hpp"

namespace lorvanta::client::testing {
namespace {

using lorvanta::testing::header_pairs;
using ::testing::ElementsAre;
using ::testing::Pair;

// Reuses ClientTest's make_client, run and post helpers without additions.
class AnswerHeadTest : public ClientTest {};

TEST_F(AnswerHeadTest, AFoldedHeaderLineJoinsTheHeaderBeforeIt) {
  MockUpstream upstream;
  // The 103 interim head comes first with a folded line of its own; the assertion below expects
  // none of its headers, only those of the 200 head.
  upstream.push({MockUpstream::Write{"HTTP/1.1 103 Early Hints\r\nlink: </a.css>\r\n </b.css>\r\n\r\n"},
                 MockUpstream::Write{"HTTP/1.1 200 OK\r\nx-folded: a\r\n\t b \r\n  c\r\nx-next: 1\r\n"
                                     "content-length: 2\r\n\r\nhi"}});
  auto client = make_client();
  auto fetched = run(client->fetch(post(upstream.url())));
  // The message prints the error's debug text only when fetch returned an error.
  ASSERT_TRUE(fetched && fetched->has_value())
      << (fetched && !fetched->has_value() ? fetched->error().debug : "");
  // Continuation lines that start with a tab or spaces join the header before them with single
  // spaces and trimmed edges, so a, then "\t b ", then "  c" give "a b c"; header order is kept.
  EXPECT_THAT(header_pairs((*fetched)->headers),
              ElementsAre(Pair("x-folded", "a b c"), Pair("x-next", "1"), Pair("content-length", "2")));
  EXPECT_EQ((*fetched)->body.value_or(""), "hi");
}

}  // namespace
}  // namespace lorvanta::client::testing
