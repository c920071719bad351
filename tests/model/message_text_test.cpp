/*
 * Checks the text views of a chat message. text() and content_text give string content byte for
 * byte and join the text parts of a part list. collect_part_texts lists those parts,
 * collect_system_messages copies out system messages in order, and clone makes a copy that shares
 * nothing with the original.
 */
#include <gtest/gtest.h>

#include "model/chat_request.hpp"

namespace lorvanta::model {
namespace {

// Builds a message with only role and parts set; name, tool_call_id and tool_calls stay absent.
ChatMessage with_parts(std::vector<ContentPart> parts, Role role = Role::User) {
  return ChatMessage{role, std::move(parts), {}, {}, {}};
}

TEST(MessageText, TextOfPartsJoinsTextPartsWithLineFeeds) {
  EXPECT_EQ(with_parts({ContentPartText{"a"}, ContentPartImageUrl{{"u", {}}}, ContentPartText{"b"}}).text(),
            "a\nb");
  // A line feed goes between every two text parts, even empty ones, so two empty parts give one
  // line feed; image parts add nothing.
  EXPECT_EQ(with_parts({ContentPartText{""}, ContentPartText{""}}).text(), "\n");
  EXPECT_EQ(with_parts({}).text(), "");
  EXPECT_EQ(with_parts({ContentPartImageUrl{{"u", "low"}}}).text(), "");
  EXPECT_EQ(with_parts({ContentPartImageUrl{{"u", {}}}, ContentPartText{"x"}}).text(), "x");
}

TEST(MessageText, PlainTextIsReturnedByteForByte) {
  ChatMessage m{Role::Assistant, std::string(" a\n\tb \n"), "n", "t",
                std::vector<ToolCall>{{"i", "f", {"n", "{}"}}}};
  EXPECT_EQ(m.text(), " a\n\tb \n");
  EXPECT_EQ(content_text(m.content), " a\n\tb \n");
}

TEST(MessageText, CollectPartTexts) {
  // Empty text parts are kept here as empty strings, while image parts are dropped.
  EXPECT_EQ(collect_part_texts({ContentPartText{"a"}, ContentPartImageUrl{{"u", {}}}, ContentPartText{""}}),
            (std::vector<std::string>{"a", ""}));
  EXPECT_TRUE(collect_part_texts({}).empty());
}

TEST(MessageText, CollectSystemMessagesCopiesInOrder) {
  std::vector<ChatMessage> messages{
      ChatMessage{Role::User, std::string("u"), {}, {}, {}},
      ChatMessage{Role::System, std::string("s1"), "n", {}, {}},
      ChatMessage{Role::Assistant, std::string("a"), {}, {}, {}},
      with_parts({ContentPartText{"s2"}}, Role::System),
  };
  const auto system = collect_system_messages(messages);
  ASSERT_EQ(system.size(), 2u);
  EXPECT_EQ(system[0].text(), "s1");
  EXPECT_EQ(system[0].name, "n");
  EXPECT_EQ(system[1].text(), "s2");
  EXPECT_EQ(messages.size(), 4u);  // the input is left as it was
  // A one-element span holds only the user message, so nothing is collected.
  EXPECT_TRUE(collect_system_messages(std::span<const ChatMessage>(messages.data(), 1)).empty());
}

TEST(MessageText, CloneIsDeepAndKeepsAbsentMembersAbsent) {
  ChatMessage original = with_parts({ContentPartImageUrl{{"u", "high"}}, ContentPartText{"t"}}, Role::Tool);
  original.tool_calls = std::vector<ToolCall>{{"id", "function", {"f", "{\"a\":1}"}}};
  ChatMessage copy = original.clone();
  // Changing the original after cloning must not show in the copy, which proves the parts and the
  // tool calls were copied and not shared.
  std::get<ContentPartText>(std::get<std::vector<ContentPart>>(original.content)[1]).text = "changed";
  original.tool_calls->at(0).function.arguments = "changed";
  EXPECT_EQ(copy.text(), "t");
  EXPECT_EQ(copy.tool_calls->at(0).function.arguments, "{\"a\":1}");
  EXPECT_EQ(copy.role, Role::Tool);
  EXPECT_FALSE(copy.name);
  EXPECT_FALSE(copy.tool_call_id);
  EXPECT_EQ(
      std::get<ContentPartImageUrl>(std::get<std::vector<ContentPart>>(copy.content)[0]).image_url.detail,
      "high");
}

}  // namespace
}  // namespace lorvanta::model
