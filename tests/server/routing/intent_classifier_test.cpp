#include "server/routing/intent_classifier.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "server/routing/chat_builders.hpp"
#include "server/routing/intent_keywords.hpp"
#include "support/row_printer.hpp"

namespace lorvanta::routing {
namespace {

using model::ChatMessage;

struct ClassifyCase {
  const char* name;
  std::vector<ChatMessage> messages;
  IntentClass intent;
  float confidence;
  const char* reason;
};

void PrintTo(const ClassifyCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

constexpr const char* kNoUser = "No user message found";
constexpr const char* kNoMatch = "No patterns matched, using default";

class ClassifyIntent : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyIntent, GivesIntentConfidenceAndReason) {
  const ClassifyCase& c = GetParam();
  const IntentClassification result = classify_intent(c.messages);
  EXPECT_EQ(as_str(result.intent), as_str(c.intent));
  EXPECT_EQ(result.confidence, c.confidence);  // the exact 32-bit value
  EXPECT_EQ(result.reason, c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyIntent,
    ::testing::Values(
        ClassifyCase{"no_messages", {}, IntentClass::Unknown, 0.3f, kNoUser},
        ClassifyCase{"only_system_assistant_tool",
                     {system("list the files"), assistant("run tests"), tool("grep x")},
                     IntentClass::Unknown,
                     0.3f,
                     kNoUser},
        ClassifyCase{"last_user_empty_text_hides_earlier",
                     {user("list the files"), user("")},
                     IntentClass::Unknown,
                     0.3f,
                     kNoUser},
        ClassifyCase{"last_user_empty_part_list",
                     {user("list the files"), user_parts({})},
                     IntentClass::Unknown,
                     0.3f,
                     kNoUser},
        ClassifyCase{"only_last_user_examined",
                     {user("list the folders"), assistant("ok"), user("thanks")},
                     IntentClass::Unknown,
                     0.3f,
                     kNoMatch},
        ClassifyCase{"later_assistant_ignored",
                     {user("thanks"), assistant("run the build")},
                     IntentClass::Unknown,
                     0.3f,
                     kNoMatch},
        ClassifyCase{"meta_after_lowercasing",
                     {user("Who are you?")},
                     IntentClass::Meta,
                     0.9f,
                     "Matched meta-question keywords"},
        ClassifyCase{"shell_list_before_simple_code",
                     {user("Fix the failing test")},
                     IntentClass::Shell,
                     0.8f,
                     "Matched shell-related keywords"},
        ClassifyCase{"no_word_boundaries",
                     {user("Please debug this")},
                     IntentClass::Debug,
                     0.75f,
                     "Matched debug/error keywords"},
        ClassifyCase{"vision_before_exploration",
                     {user("Explain this diagram")},
                     IntentClass::Vision,
                     0.8f,
                     "Matched vision-related keywords"},
        ClassifyCase{"meta_before_simple_code",
                     {user("what is the limitations thing")},
                     IntentClass::Meta,
                     0.9f,
                     "Matched meta-question keywords"},
        ClassifyCase{"debug_before_vision",
                     {user("a crash in the image")},
                     IntentClass::Debug,
                     0.75f,
                     "Matched debug/error keywords"},
        ClassifyCase{"review_before_architecture",
                     {user("audit the design")},
                     IntentClass::Review,
                     0.7f,
                     "Matched review/analysis keywords"},
        ClassifyCase{"architecture_before_exploration",
                     {user("explain how to refactor")},
                     IntentClass::Architecture,
                     0.7f,
                     "Matched architecture/design keywords"},
        ClassifyCase{"exploration",
                     {user("where is the config loaded")},
                     IntentClass::Exploration,
                     0.7f,
                     "Matched exploration/understanding keywords"},
        ClassifyCase{"simple_code",
                     {user("shorten this")},
                     IntentClass::SimpleCode,
                     0.7f,
                     "Matched simple code keywords"},
        ClassifyCase{
            "trailing_blank_needs_blank_end_of_text", {user("ls")}, IntentClass::Unknown, 0.3f, kNoMatch},
        ClassifyCase{"trailing_blank_matches_blank",
                     {user("ls -la")},
                     IntentClass::Shell,
                     0.8f,
                     "Matched shell-related keywords"},
        ClassifyCase{"trailing_blank_not_line_feed", {user("ls\n-la")}, IntentClass::Unknown, 0.3f, kNoMatch},
        ClassifyCase{"trailing_blank_not_tab", {user("plan\tit")}, IntentClass::Unknown, 0.3f, kNoMatch},
        ClassifyCase{"inner_blank_is_one_blank", {user("list  the")}, IntentClass::Unknown, 0.3f, kNoMatch},
        ClassifyCase{
            "inner_blank_not_line_feed", {user("stack\ntrace")}, IntentClass::Unknown, 0.3f, kNoMatch},
        ClassifyCase{"uppercase_text",
                     {user("SHOW FILES")},
                     IntentClass::Shell,
                     0.8f,
                     "Matched shell-related keywords"},
        ClassifyCase{"parts_joined_with_line_feed",
                     {user_parts({text_part("list"), text_part("the folders")})},
                     IntentClass::Unknown,
                     0.3f,
                     kNoMatch},
        ClassifyCase{"parts_searched_after_image",
                     {user_parts({image_part("http://x/a.png"), text_part("WHO ARE YOU")})},
                     IntentClass::Meta,
                     0.9f,
                     "Matched meta-question keywords"},
        ClassifyCase{"image_url_never_searched",
                     {user_parts({image_part("http://x/list the/test.png")})},
                     IntentClass::Unknown,
                     0.3f,
                     kNoMatch},
        ClassifyCase{"empty_text_part_is_not_empty_content",
                     {user_parts({text_part("")})},
                     IntentClass::Unknown,
                     0.3f,
                     kNoMatch},
        ClassifyCase{"unicode_uppercase_lowered",
                     {user("\xC3\x9C"
                           "BER: EXPLAIN")},
                     IntentClass::Exploration,
                     0.7f,
                     "Matched exploration/understanding keywords"}),
    [](const ::testing::TestParamInfo<ClassifyCase>& info) { return std::string(info.param.name); });

TEST(ContainsKeyword, SearchesTextAndJoinedParts) {
  const model::MessageContent parts = std::vector<model::ContentPart>{
      text_part("list"), image_part("http://x/the"), text_part("the folders")};
  EXPECT_TRUE(contains_keyword(parts, "list\nthe"));  // one line feed, the image leaves none
  EXPECT_FALSE(contains_keyword(parts, "list the"));
  EXPECT_FALSE(contains_keyword(parts, "x/the"));
  EXPECT_TRUE(contains_keyword(model::MessageContent{std::string("a grep b")}, "grep "));
  EXPECT_FALSE(contains_keyword(model::MessageContent{std::string("a grep")}, "grep "));
  // The content is taken as given: no lower-casing here.
  EXPECT_FALSE(contains_keyword(model::MessageContent{std::string("GREP x")}, "grep "));
}

TEST(KeywordLists, OrderSizesAndTrailingBlanks) {
  struct Expected {
    IntentClass intent;
    std::size_t size;
    std::size_t trailing_blank;
  };
  const Expected expected[] = {
      {IntentClass::Shell, 15, 6},       {IntentClass::Meta, 6, 0},        {IntentClass::SimpleCode, 11, 4},
      {IntentClass::Debug, 9, 0},        {IntentClass::Vision, 8, 0},      {IntentClass::Review, 8, 1},
      {IntentClass::Architecture, 9, 1}, {IntentClass::Exploration, 8, 0},
  };
  const auto lists = keyword_lists();
  ASSERT_EQ(lists.size(), 8u);
  for (std::size_t i = 0; i < lists.size(); ++i) {
    SCOPED_TRACE(as_str(expected[i].intent));
    EXPECT_EQ(lists[i].intent, expected[i].intent);
    EXPECT_EQ(lists[i].keywords.size(), expected[i].size);
    std::size_t blanks = 0;
    for (auto keyword : lists[i].keywords) blanks += keyword.ends_with(' ') ? 1 : 0;
    EXPECT_EQ(blanks, expected[i].trailing_blank);
  }
}

// Every keyword, written in capitals and surrounded by text that matches
// nothing, is found; it classifies as its own list or an earlier one.
TEST(KeywordLists, EveryKeywordIsFoundAfterLowerCasing) {
  const auto lists = keyword_lists();
  for (std::size_t i = 0; i < lists.size(); ++i) {
    for (auto keyword : lists[i].keywords) {
      std::string text = "zz ";
      for (char c : keyword) text.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
      text += "zz";
      const auto result = classify_intent(std::vector<ChatMessage>{user(text)});
      SCOPED_TRACE(text);
      ASSERT_NE(result.intent, IntentClass::Unknown);
      std::size_t found = 0;
      while (lists[found].intent != result.intent) ++found;
      EXPECT_LE(found, i);
    }
  }
}

TEST(IntentClass, Names) {
  EXPECT_EQ(as_str(IntentClass::Shell), "SHELL");
  EXPECT_EQ(as_str(IntentClass::SimpleCode), "SIMPLE_CODE");
  EXPECT_EQ(as_str(IntentClass::Debug), "DEBUG");
  EXPECT_EQ(as_str(IntentClass::Architecture), "ARCHITECTURE");
  EXPECT_EQ(as_str(IntentClass::Exploration), "EXPLORATION");
  EXPECT_EQ(as_str(IntentClass::Review), "REVIEW");
  EXPECT_EQ(as_str(IntentClass::Meta), "META");
  EXPECT_EQ(as_str(IntentClass::Vision), "VISION");
  EXPECT_EQ(as_str(IntentClass::Unknown), "UNKNOWN");
}

}  // namespace
}  // namespace lorvanta::routing
