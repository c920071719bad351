/*
 * Checks the gate a request body passes before it is read: which Content-Type values count as
 * JSON, the 415 refusal when one does not, and the BodyCollector that gathers body chunks up to
 * kMaxBodyBytes. A collector is fed by append, which returns false once the total would pass the
 * limit, and is emptied once by std::move(collector).take(). The memory rows check that held_bytes
 * never runs more than one segment ahead of size. Each refusal carries a status and a text body,
 * and all of them share one text/plain content type.
 */
#include "model/body_refusal.hpp"

#include <gtest/gtest.h>

#include "model/chat_request.hpp"
#include "support/row_printer.hpp"

namespace lorvanta::model {
namespace {

// The rows show the rules. Type and subtype compare without regard to case, and a +json suffix
// also counts. Parameters after a semicolon are allowed, but each needs a name and an =, and a
// lone trailing semicolon is fine. A blank before the slash, a control byte or a non-ASCII byte
// refuses the value.
TEST(ContentType, WhichMediaTypesNameJson) {
  const std::pair<const char*, bool> rows[] = {
      {"application/json", true},
      {"Application/JSON; charset=utf-8", true},
      {"application/json;charset=\"utf-8\"", true},
      {"application/json; charset=utf-8; q=1", true},
      {"application/problem+json", true},
      {"application/vnd.api+JSON", true},
      {"application/json;", true},
      {"text/plain", false},
      {"text/json", false},
      {"application/jsonl", false},
      {"application/xml", false},
      {"application", false},
      {"application/", false},
      {"/json", false},
      {"application/json; charset", false},
      {"application/json; =x", false},
      {"application /json", false},
      {"application/json\x01", false},
      {"application/json\xc3\xa9", false},
      {"", false},
  };
  for (const auto& [value, json] : rows)
    EXPECT_EQ(is_json_content_type(std::string_view(value)), json) << value;
  EXPECT_FALSE(is_json_content_type(std::nullopt));
}

TEST(ContentType, RefusalIs415) {
  // With no header at all, the request is refused with 415.
  const auto refusal = check_content_type(std::nullopt);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->status, 415u);
  EXPECT_EQ(refusal->body, "Expected request with `Content-Type: application/json`");
  EXPECT_EQ(Refusal::content_type, "text/plain; charset=utf-8");
  EXPECT_FALSE(check_content_type(std::string_view("application/json")));
  EXPECT_TRUE(check_content_type(std::string_view("text/plain")));
}

TEST(BodyLimit, ExactlyTheLimitIsKeptOneByteMoreIsRefused) {
  const std::string request = R"({"model":"m","messages":[]})";
  BodyCollector collector;
  EXPECT_TRUE(collector.append(request));
  // The request is 27 bytes, so kMaxBodyBytes − 28 spaces leave the body one byte short. The
  // single space appended next lands it exactly on the limit, which is still accepted.
  const std::string padding(kMaxBodyBytes - request.size() - 1, ' ');
  EXPECT_TRUE(collector.append(padding));
  EXPECT_TRUE(collector.append(" "));
  EXPECT_EQ(collector.size(), kMaxBodyBytes);
  // An empty chunk at the limit adds nothing and passes. After the refused byte, even an empty
  // chunk fails, because over_limit stays set.
  EXPECT_TRUE(collector.append(""));
  // The refused byte is dropped, not kept: the body taken afterwards is still exactly
  // kMaxBodyBytes long.
  EXPECT_FALSE(collector.append(" "));
  EXPECT_TRUE(collector.over_limit());
  EXPECT_FALSE(collector.append(""));
  const std::string bytes = std::move(collector).take();
  EXPECT_EQ(bytes.size(), kMaxBodyBytes);
  // A body padded with trailing blanks up to the limit still reads as a request.
  EXPECT_TRUE(ChatCompletionRequest::from_json(bytes).has_value());

  BodyCollector one_chunk;
  // A chunk that passes the limit on its own is refused whole: none of it is held, and take gives
  // an empty string.
  EXPECT_FALSE(one_chunk.append(std::string(kMaxBodyBytes + 1, ' ')));
  EXPECT_EQ(one_chunk.held_bytes(), 0u);
  EXPECT_TRUE(std::move(one_chunk).take().empty());

  const Refusal refusal = body_too_large();
  EXPECT_EQ(refusal.status, 413u);
  EXPECT_EQ(refusal.body, "Failed to buffer the request body: length limit exceeded");
}

// However the body is cut into chunks, the collector holds no more than what
// has arrived plus one segment, and gives back the bytes in order.
struct Cutting {
  const char* name;
  std::size_t total;
  std::size_t chunk;  // every chunk this long, the last one shorter
};

void PrintTo(const Cutting& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class BodyCollectorMemory : public ::testing::TestWithParam<Cutting> {};

TEST_P(BodyCollectorMemory, HoldsWhatArrivedPlusOneSegment) {
  const Cutting& cutting = GetParam();
  std::string body(cutting.total, '\0');
  // Letters repeat every 23 bytes, so bytes handed back out of order fail the comparison after
  // take.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);

  BodyCollector collector;
  // substr clips the last chunk to what is left, so a total that is not a multiple of chunk ends
  // with a shorter piece.
  for (std::size_t at = 0; at < body.size(); at += cutting.chunk) {
    ASSERT_TRUE(collector.append(std::string_view(body).substr(at, cutting.chunk)));
    // The bound is checked after every append, not only at the end, so a collector that reserves
    // too much partway through fails here.
    ASSERT_LE(collector.held_bytes(), collector.size() + BodyCollector::kSegmentBytes) << "after " << at;
  }
  EXPECT_EQ(collector.size(), body.size());
  EXPECT_EQ(std::move(collector).take(), body);
}

constexpr std::size_t kSeg = BodyCollector::kSegmentBytes;
// The lambda below turns each row's name into its test name. Empty runs no append at all and must
// still take an empty string.
INSTANTIATE_TEST_SUITE_P(Cuttings, BodyCollectorMemory,
                         ::testing::Values(Cutting{"Empty", 0, 1}, Cutting{"OneByte", 1, 1},
                                           Cutting{"ByteByByte", 3 * kSeg + 5, 1},
                                           Cutting{"SmallChunks", 100'003, 7},
                                           Cutting{"AFirstChunkOfSomeKilobytes", 3 * kSeg, 40'000},
                                           Cutting{"SegmentSized", 8 * kSeg, kSeg},
                                           Cutting{"OneMoreThanASegment", 5 * (kSeg + 1), kSeg + 1},
                                           Cutting{"AlmostTheLimit", kMaxBodyBytes - 1, kSeg - 1},
                                           Cutting{"TheLimitInOneChunk", kMaxBodyBytes, kMaxBodyBytes}),
                         [](const ::testing::TestParamInfo<Cutting>& info) {
                           return std::string(info.param.name);
                         });

TEST(BodyCollectorMemory, ABodyThatArrivesWholeIsHeldInASegmentOfItsSize) {
  for (const std::size_t size : {std::size_t{300}, std::size_t{40'000}}) {
    BodyCollector collector;
    ASSERT_TRUE(collector.append(std::string(size, 'b')));
    // The bound is max(size, kFirstSegmentBytes). A 300-byte body may sit in a first segment
    // larger than itself, while 40,000 bytes given in one append take no more than 40,000.
    EXPECT_LE(collector.held_bytes(), std::max(size, BodyCollector::kFirstSegmentBytes)) << size;
    EXPECT_EQ(std::move(collector).take(), std::string(size, 'b'));
  }
}

// The given cause follows the fixed prefix, and the status is 400 rather than the 413 of an
// oversized body.
TEST(BodyLimit, ReceiveFailure) {
  const Refusal refusal = body_receive_failed("connection reset");
  EXPECT_EQ(refusal.status, 400u);
  EXPECT_EQ(refusal.body, "Failed to buffer the request body: connection reset");
}

}  // namespace
}  // namespace lorvanta::model
