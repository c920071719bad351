// One write's worth of a streamed answer body: what is ready is joined and
// framed, up to the bound, and nothing after the end or an error is taken.

#include "server/http/http1_body_batch.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace lorvanta::http {
namespace {

// Pieces that are all ready (the first `ready` of them; the rest only when waited for).
class ReadySource final : public net::BodySource {
 public:
  // The source's ready count limits how many pieces next_ready hands out; next always yields the
  // front piece.
  ReadySource(std::deque<net::BodyPiece> pieces, std::size_t ready)
      : pieces_(std::move(pieces)), ready_(ready) {}
  boost::asio::awaitable<net::BodyPiece> next() override { co_return take(); }
  std::optional<net::BodyPiece> next_ready() override {
    // Once the ready count is used up, nullopt stands for a piece that would have to be awaited.
    if (ready_ == 0 || pieces_.empty()) return std::nullopt;
    --ready_;
    return take();
  }
  std::size_t left() const { return pieces_.size(); }

 private:
  net::BodyPiece take() {
    net::BodyPiece piece = std::move(pieces_.front());
    pieces_.pop_front();
    return piece;
  }
  std::deque<net::BodyPiece> pieces_;
  std::size_t ready_;
};

// Joins the batch's buffers into the exact bytes one write would send.
std::string written(std::span<const boost::asio::const_buffer> buffers) {
  std::string out;
  for (const auto& buffer : buffers) out.append(static_cast<const char*>(buffer.data()), buffer.size());
  return out;
}

net::BodyPiece bytes(std::string text) { return net::BodyChunk{std::move(text)}; }

struct BatchCase {
  std::string name;
  bool chunked;
  std::deque<net::BodyPiece> pieces;
  std::size_t ready;
  std::string expected;  // after the head "H"
  bool ended;
  bool failed;
  std::size_t left;  // pieces still in the source
};

class Http1BodyBatchTest : public ::testing::TestWithParam<BatchCase> {};

TEST_P(Http1BodyBatchTest, JoinsWhatIsReadyIntoOneWrite) {
  const BatchCase& c = GetParam();
  ReadySource source(c.pieces, c.ready);
  Http1BodyBatch batch(c.chunked);
  batch.add_ready(source);
  // The head "H" must come out first, ahead of the framed body.
  EXPECT_EQ(written(batch.buffers("H")), "H" + c.expected);
  EXPECT_EQ(batch.empty(), c.expected.empty());
  EXPECT_EQ(batch.ended(), c.ended);
  EXPECT_EQ(batch.failed(), c.failed);
  EXPECT_EQ(source.left(), c.left);
}

std::deque<net::BodyPiece> repeated(std::size_t n, const std::string& text) {
  std::deque<net::BodyPiece> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(bytes(text));
  out.push_back(net::BodyEnd{});
  return out;
}

const std::string k40(40 * 1024, 'k');

// In BoundedInPieces, 300 one-byte pieces plus the end make 301. The batch takes 256 (hex 100 in
// the chunk line) and leaves 45. BoundedInBytes takes two 40 KiB pieces, 81920 bytes or hex 14000,
// and leaves the third piece and the end. In the error cases, the piece after the error stays in
// the source. Unframed cases send bytes as they are, with no chunk lines or last-chunk marker.
INSTANTIATE_TEST_SUITE_P(
    Rows, Http1BodyBatchTest,
    ::testing::Values(
        BatchCase{"EndAmongThem",
                  true,
                  {bytes("ab"), bytes("c"), net::BodyEnd{}},
                  9,
                  "3\r\nabc\r\n0\r\n\r\n",
                  true,
                  false,
                  0},
        BatchCase{"EmptyPiecesSkipped",
                  true,
                  {bytes(""), bytes("a"), bytes(""), net::BodyEnd{}},
                  9,
                  "1\r\na\r\n0\r\n\r\n",
                  true,
                  false,
                  0},
        BatchCase{"OnlyTheEnd", true, {net::BodyEnd{}}, 9, "0\r\n\r\n", true, false, 0},
        BatchCase{"ErrorAfterPieces",
                  true,
                  {bytes("a"), bytes("b"), net::BodyError{"gone"}, bytes("c")},
                  9,
                  "2\r\nab\r\n",
                  false,
                  true,
                  1},
        BatchCase{"OnlyAnError", true, {net::BodyError{"gone"}, bytes("c")}, 9, "", false, true, 1},
        BatchCase{"NothingReady", true, {bytes("a"), net::BodyEnd{}}, 0, "", false, false, 2},
        BatchCase{"StopsAtWhatIsReady",
                  true,
                  {bytes("a"), bytes("b"), net::BodyEnd{}},
                  1,
                  "1\r\na\r\n",
                  false,
                  false,
                  2},
        BatchCase{"BoundedInPieces", true, repeated(300, "x"), 999,
                  "100\r\n" + std::string(256, 'x') + "\r\n", false, false, 45},
        BatchCase{"EmptyPiecesCountTowardTheBound", true, repeated(300, ""), 999, "", false, false, 45},
        BatchCase{"BoundedInBytes", true, repeated(3, k40), 99, "14000\r\n" + k40 + k40 + "\r\n", false,
                  false, 2},
        BatchCase{"UnframedUpToTheClose",
                  false,
                  {bytes("ab"), bytes(""), bytes("c"), net::BodyEnd{}},
                  9,
                  "abc",
                  true,
                  false,
                  0},
        BatchCase{"UnframedEndAlone", false, {net::BodyEnd{}}, 9, "", true, false, 0},
        BatchCase{"UnframedError", false, {bytes("a"), net::BodyError{"gone"}}, 9, "a", false, true, 0}),
    [](const auto& info) { return info.param.name; });

TEST(Http1BodyBatch, APulledPieceThenTheReadyOnesAndAClearedBatchStartsAfresh) {
  // Only "first" is ready, so "-", "second" and the end stay in the source.
  ReadySource source({bytes("first"), bytes("-"), bytes("second"), net::BodyEnd{}}, 1);
  Http1BodyBatch batch(true);
  batch.add(bytes("pulled"));
  batch.add_ready(source);
  // The pulled piece comes before the ready one: "pulled" + "first" is 11 bytes, hex b.
  EXPECT_EQ(written(batch.buffers({})), "b\r\npulledfirst\r\n");
  batch.clear();
  EXPECT_TRUE(batch.empty());
  batch.add(bytes("-"));
  batch.add(net::BodyEnd{});
  // Added after the end, this piece is dropped and does not appear in the write.
  batch.add(bytes("after the end"));
  EXPECT_EQ(written(batch.buffers({})), "1\r\n-\r\n0\r\n\r\n");
  EXPECT_TRUE(batch.ended());
}

}  // namespace
}  // namespace lorvanta::http
