#include "model/body_refusal.hpp"

#include <gtest/gtest.h>

#include "model/chat_request.hpp"

namespace lorvanta::model {
namespace {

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
  const std::string padding(kMaxBodyBytes - request.size() - 1, ' ');
  EXPECT_TRUE(collector.append(padding));
  EXPECT_TRUE(collector.append(" "));
  EXPECT_EQ(collector.bytes().size(), kMaxBodyBytes);
  EXPECT_TRUE(ChatCompletionRequest::from_json(collector.bytes()).has_value());
  EXPECT_TRUE(collector.append(""));
  EXPECT_FALSE(collector.append(" "));
  EXPECT_TRUE(collector.over_limit());
  EXPECT_FALSE(collector.append(""));

  BodyCollector one_chunk;
  EXPECT_FALSE(one_chunk.append(std::string(kMaxBodyBytes + 1, ' ')));
  EXPECT_TRUE(one_chunk.bytes().empty());

  const Refusal refusal = body_too_large();
  EXPECT_EQ(refusal.status, 413u);
  EXPECT_EQ(refusal.body, "Failed to buffer the request body: length limit exceeded");
}

TEST(BodyLimit, ReceiveFailure) {
  const Refusal refusal = body_receive_failed("connection reset");
  EXPECT_EQ(refusal.status, 400u);
  EXPECT_EQ(refusal.body, "Failed to buffer the request body: connection reset");
}

}  // namespace
}  // namespace lorvanta::model
