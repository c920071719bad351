// The bytes written for a request.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/chat_request.hpp"

namespace lorvanta::model {
namespace {

// Braced as role, content, then three members left empty, which the writer must omit.
ChatCompletionRequest minimal() {
  ChatCompletionRequest r;
  r.model = "m";
  r.messages.push_back(ChatMessage{Role::User, std::string("hi"), {}, {}, {}});
  return r;
}

TEST(RequestWriter, OnlyRequiredMembers) {
  // Unset members are omitted rather than written as null.
  EXPECT_EQ(minimal().to_json(), R"({"model":"m","messages":[{"role":"user","content":"hi"}]})");
}

TEST(RequestWriter, EveryMemberInFixedOrder) {
  ChatCompletionRequest r = minimal();
  r.messages[0].role = Role::Assistant;
  r.messages[0].name = "n";
  r.messages[0].tool_call_id = "t";
  r.messages[0].tool_calls = std::vector<ToolCall>{{"c1", "function", {"f", R"({"x":1})"}}};
  r.temperature = 0.7f;
  r.top_p = 1.0f;
  r.max_tokens = 4294967295u;
  r.stream = false;
  r.stream_options = StreamOptions{true};
  r.tools = std::vector<Tool>{
      {"function", {"f", "d", nlohmann::json::parse(R"({"type":"object","properties":{},"required":[]})")}}};
  r.tool_choice = ToolChoice{ToolChoiceObject{"function", {"f"}}};
  r.stop = std::vector<std::string>{"a", "b"};
  // Members come out in a fixed order whatever order the fields were set in. Parameter names are
  // sorted, and arguments stays a string with its quotes escaped. 4294967295 prints in full, and a
  // whole float such as top_p 1.0 keeps its .0.
  EXPECT_EQ(
      r.to_json(),
      R"({"model":"m","messages":[{"role":"assistant","content":"hi","name":"n","tool_call_id":"t",)"
      R"("tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{\"x\":1}"}}]}],)"
      R"("temperature":0.7,"top_p":1.0,"max_tokens":4294967295,"stream":false,)"
      R"("stream_options":{"include_usage":true},)"
      R"("tools":[{"type":"function","function":{"name":"f","description":"d",)"
      R"("parameters":{"properties":{},"required":[],"type":"object"}}}],)"
      R"("tool_choice":{"type":"function","function":{"name":"f"}},"stop":["a","b"]})");
}

TEST(RequestWriter, RolesAndContentParts) {
  ChatCompletionRequest r;
  r.model = "m";
  r.messages.push_back(ChatMessage{Role::System, std::string("s"), {}, {}, {}});
  r.messages.push_back(ChatMessage{Role::Tool, std::string("t"), {}, {}, {}});
  // A part with no detail writes no detail member, and parts keep their order.
  r.messages.push_back(
      ChatMessage{Role::User,
                  std::vector<ContentPart>{ContentPartImageUrl{{"http://x/a.png", std::nullopt}},
                                           ContentPartImageUrl{{"u", "high"}}, ContentPartText{"look"}},
                  {},
                  {},
                  {}});
  // An empty part list is still written as [], and a string tool_choice is written bare.
  r.messages.push_back(ChatMessage{Role::User, std::vector<ContentPart>{}, {}, {}, {}});
  r.tool_choice = ToolChoice{std::string("auto")};
  EXPECT_EQ(r.to_json(),
            R"({"model":"m","messages":[{"role":"system","content":"s"},{"role":"tool","content":"t"},)"
            R"({"role":"user","content":[{"type":"image_url","image_url":{"url":"http://x/a.png"}},)"
            R"({"type":"image_url","image_url":{"url":"u","detail":"high"}},)"
            R"({"type":"text","text":"look"}]},{"role":"user","content":[]}],"tool_choice":"auto"})");
}

TEST(RequestWriter, StringEscapes) {
  ChatCompletionRequest r;
  r.model = std::string("a\"b\\c/d\b\f\n\r\t\x01\x1f\x7f\xc3\xa9", 17);
  r.messages = {};
  EXPECT_EQ(r.to_json(),
            "{\"model\":\"a\\\"b\\\\c/d\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\",\"messages\":[]}");
  r.model = std::string("\0", 1);
  EXPECT_EQ(r.to_json(), R"({"model":"\u0000","messages":[]})");
}

TEST(RequestWriter, Floats) {
  struct Row {
    float value;
    const char* text;
  };
  // Each float prints as the shortest text that reads back to it, so 0.123456789f keeps eight
  // digits as 0.12345679. Whole values keep .0, exponents carry no plus sign or padding, -0.0
  // keeps its sign, and infinity and NaN become null.
  for (const Row& row :
       {Row{0.7f, "0.7"}, Row{0.123456789f, "0.12345679"}, Row{2.0f, "2.0"}, Row{1.0f, "1.0"},
        Row{0.0f, "0.0"}, Row{-0.0f, "-0.0"}, Row{-1.5f, "-1.5"}, Row{1e20f, "1e20"}, Row{1.5e-7f, "1.5e-7"},
        Row{std::numeric_limits<float>::infinity(), "null"}, Row{std::nanf(""), "null"}}) {
    ChatCompletionRequest r;
    r.model = "m";
    r.temperature = row.value;
    EXPECT_EQ(r.to_json(), std::string(R"({"model":"m","messages":[],"temperature":)") + row.text + "}")
        << row.text;
  }
}

TEST(RequestWriter, ParametersSortedWithShortestNumbers) {
  ChatCompletionRequest r;
  r.model = "m";
  nlohmann::json p = nlohmann::json::object();
  // The doubles 0.1 and 1e-7 print shortest, 1e20 as an exponent, and 100.0 keeps its .0 apart
  // from the integer 1.
  p["z"] = nlohmann::json::array({1, -2, 1.5, 0.1, 1e20, 1e-7, 100.0, true, false, nullptr, "s\n"});
  p["a"] = {{"y", 1}, {"b", {{"d", 1}, {"c", 2}}}};
  p["\xc3\xa9"] = 1;  // sorts after every ASCII name
  // Names sort by byte at every depth: B (0x42) precedes a, b precedes y, and c precedes d.
  // Infinity becomes null here too.
  p["B"] = std::numeric_limits<double>::infinity();
  p["u"] = std::numeric_limits<std::uint64_t>::max();
  // The extreme 64-bit integers print exactly.
  p["i"] = std::numeric_limits<std::int64_t>::min();
  r.tools = std::vector<Tool>{{"function", {"f", "", p}}};
  EXPECT_EQ(r.to_json(),
            "{\"model\":\"m\",\"messages\":[],\"tools\":[{\"type\":\"function\",\"function\":{\"name\":"
            "\"f\",\"description\":\"\",\"parameters\":{\"B\":null,\"a\":{\"b\":{\"c\":2,\"d\":1},\"y\":1},"
            "\"i\":-9223372036854775808,\"u\":18446744073709551615,"
            "\"z\":[1,-2,1.5,0.1,1e20,1e-7,100.0,true,false,null,\"s\\n\"],\"\xc3\xa9\":1}}}]}");
}

TEST(RequestWriter, ReadThenWriteDropsUnknownAndNullMembers) {
  // Unknown members x and y are dropped, and a null top_p counts as absent. The integer
  // temperature 1 comes back as 1.0. The fixed output order and sorted parameters replace the
  // input's order.
  auto read = ChatCompletionRequest::from_json(
      R"({"stream":false,"x":[1],"model":"m","top_p":null,"messages":[{"content":"c","role":"user","y":2}],)"
      R"("tools":[{"type":"function","function":{"name":"f","description":"d","parameters":{"type":"object","properties":{"q":{"type":"string"}},"required":["q"]}}}],"temperature":1})");
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(read->to_json(),
            R"({"model":"m","messages":[{"role":"user","content":"c"}],"temperature":1.0,"stream":false,)"
            R"("tools":[{"type":"function","function":{"name":"f","description":"d","parameters":)"
            R"({"properties":{"q":{"type":"string"}},"required":["q"],"type":"object"}}}]})");
}

}  // namespace
}  // namespace lorvanta::model
