// What the reader accepts, and what it makes of it.

#include <gtest/gtest.h>

#include <string>

#include "model/chat_request.hpp"

namespace lorvanta::model {
namespace {

// Reads a body that must be accepted. On refusal it records a non-fatal failure with the body and
// the error text and returns a default request, so the later checks in the same test still run and
// fail on its empty values.
ChatCompletionRequest read_ok(const std::string& body) {
  auto read = ChatCompletionRequest::from_json(body);
  if (!read) {
    ADD_FAILURE() << body << "\n -> " << read.error().to_string();
    return {};
  }
  return std::move(*read);
}

// Callers append message objects and then close with ]} or with ], followed by more top-level
// members.
const std::string kMessagesPrefix = R"({"model":"m","messages":[)";

// Wraps one message in an otherwise minimal request and returns it, recording a failure unless
// exactly one message came back.
ChatMessage read_message(const std::string& message) {
  auto request = read_ok(kMessagesPrefix + message + "]}");
  if (request.messages.size() != 1) {
    ADD_FAILURE() << "expected one message in " << message;
    return {};
  }
  return std::move(request.messages[0]);
}

TEST(RequestAcceptance, OnlyModelAndMessagesLeavesEveryOptionalAbsent) {
  const auto r = read_ok(R"({"model":"m","messages":[{"role":"user","content":"hi"}]})");
  EXPECT_EQ(r.model, "m");
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].role, Role::User);
  EXPECT_EQ(std::get<std::string>(r.messages[0].content), "hi");
  EXPECT_FALSE(r.messages[0].name || r.messages[0].tool_call_id || r.messages[0].tool_calls);
  EXPECT_FALSE(r.temperature || r.top_p || r.max_tokens || r.stream || r.stream_options || r.tools ||
               r.tool_choice || r.stop);
}

TEST(RequestAcceptance, BlanksAroundTheRequestAreSkipped) {
  EXPECT_EQ(read_ok(" \r\n\t{\"model\":\"m\",\"messages\":[]} \r\n\t").model, "m");
  // Blanks after the array form are skipped too, so only a byte that is not blank counts as
  // trailing.
  EXPECT_EQ(read_ok(R"(["m", [], null, null, null, null, null, null, null, null]  )").model, "m");
}

TEST(RequestAcceptance, KeysAreMatchedExactlyAndUnknownMembersSkipped) {
  const auto r =
      read_ok(R"({"Model":"x","model":"m","mod\u0065l2":1,"messages":[],"extra":{"a":[1,{"b":null}]}})");
  EXPECT_EQ(r.model, "m");
  // Escapes in a key are resolved before it is compared.
  EXPECT_EQ(read_ok(R"({"mod\u0065l":"m","messages":[]})").model, "m");
}

// An explicit null for any optional member, at the top level or in a message, leaves that member
// absent rather than holding a null.
TEST(RequestAcceptance, NullOptionalsAreAbsent) {
  const auto r = read_ok(
      R"({"model":"m","messages":[{"role":"user","content":"x","name":null,"tool_call_id":null,"tool_calls":null}],)"
      R"("temperature":null,"top_p":null,"max_tokens":null,"stream":null,"stream_options":null,"tools":null,)"
      R"("tool_choice":null,"stop":null})");
  EXPECT_FALSE(r.temperature || r.top_p || r.max_tokens || r.stream || r.stream_options || r.tools ||
               r.tool_choice || r.stop);
  EXPECT_FALSE(r.messages[0].name || r.messages[0].tool_call_id || r.messages[0].tool_calls);
}

TEST(RequestAcceptance, ArrayFormOfTheRequest) {
  // The array form gives members by position: model, messages, temperature, top_p, max_tokens,
  // stream, stream_options, tools, tool_choice, stop. That makes ten elements, with null for each
  // absent one.
  const auto r = read_ok(R"(["m", [], null, null, null, null, null, null, null, null])");
  EXPECT_EQ(r.model, "m");
  EXPECT_TRUE(r.messages.empty());
  EXPECT_FALSE(r.temperature || r.stop || r.tool_choice);

  // Nested types take the array form too. A message is [role, content, name, tool_call_id,
  // tool_calls], stream_options is [include_usage], and a tool is [type, [name, description,
  // parameters]].
  const auto full = read_ok(R"(["m", [["user", "hi", "n", null, null]], 0.5, 1, 7, false, [true],)"
                            R"( [["function", ["f", "d", {}]]], "auto", ["x"]])");
  EXPECT_EQ(full.messages[0].name, "n");
  EXPECT_EQ(full.temperature, 0.5f);
  EXPECT_EQ(full.top_p, 1.0f);
  EXPECT_EQ(full.max_tokens, 7u);
  EXPECT_EQ(full.stream, false);
  ASSERT_TRUE(full.stream_options);
  EXPECT_TRUE(full.stream_options->include_usage);
  EXPECT_EQ(full.tools->at(0).function.name, "f");
  EXPECT_EQ(std::get<std::string>(*full.tool_choice), "auto");
  EXPECT_EQ(full.stop, std::vector<std::string>{"x"});
}

TEST(RequestAcceptance, Numbers) {
  // An integer reads into a float member, 0.123456789 rounds to the nearest float, and 4294967295
  // is the largest max_tokens accepted. A capital E also marks an exponent, and a negative
  // temperature is not refused.
  const auto r =
      read_ok(kMessagesPrefix + R"(],"temperature":1,"top_p":0.123456789,"max_tokens":4294967295})");
  EXPECT_EQ(r.temperature, 1.0f);
  EXPECT_EQ(r.top_p, 0.123456789f);
  EXPECT_EQ(r.max_tokens, 4294967295u);
  EXPECT_EQ(read_ok(kMessagesPrefix + R"(],"max_tokens":0})").max_tokens, 0u);
  EXPECT_EQ(read_ok(kMessagesPrefix + R"(],"temperature":-2})").temperature, -2.0f);
  EXPECT_EQ(read_ok(kMessagesPrefix + R"(],"temperature":2.5E-1})").temperature, 0.25f);
  // Beyond the 32-bit range: infinite, written later as null.
  EXPECT_TRUE(std::isinf(*read_ok(kMessagesPrefix + R"(],"temperature":1e39})").temperature));
  // Below every 64-bit float: zero.
  EXPECT_EQ(read_ok(kMessagesPrefix + R"(],"temperature":1e-400})").temperature, 0.0f);
}

TEST(RequestAcceptance, RoleNamesAndObjectForm) {
  EXPECT_EQ(read_message(R"({"role":"system","content":""})").role, Role::System);
  EXPECT_EQ(read_message(R"({"role":"assistant","content":""})").role, Role::Assistant);
  EXPECT_EQ(read_message(R"({"role":"tool","content":""})").role, Role::Tool);
  // A role may also be an object with exactly one member, named after the role and valued null,
  // with blanks allowed around its parts.
  EXPECT_EQ(read_message(R"({"role":{"assistant": null},"content":""})").role, Role::Assistant);
  EXPECT_EQ(read_message(R"({"role": { "system" : null } ,"content":""})").role, Role::System);
}

TEST(RequestAcceptance, ContentForms) {
  EXPECT_EQ(std::get<std::string>(read_message(R"({"role":"user","content":" a\nb "})").content), " a\nb ");
  EXPECT_TRUE(
      std::get<std::vector<ContentPart>>(read_message(R"({"role":"user","content":[]})").content).empty());

  // A part is tagged by a type string or by its index, 0 for text and 1 for image_url. It may be
  // an object, where the tag may follow the other members and unknown members are skipped, or a
  // two-element [tag, value] array. image_url itself may be an object or a [url, detail] array.
  const auto parts = std::get<std::vector<ContentPart>>(
      read_message(R"({"role":"user","content":[{"type":0,"text":"hi"},["text","hi"],)"
                   R"({"text":"late tag","extra":[1],"type":"text"},)"
                   R"(["image_url",{"url":"u"}],{"type":1,"image_url":["v","low"]},)"
                   R"({"type":"image_url","image_url":{"url":"w","detail":null}}]})")
          .content);
  ASSERT_EQ(parts.size(), 6u);
  EXPECT_EQ(std::get<ContentPartText>(parts[0]).text, "hi");
  EXPECT_EQ(std::get<ContentPartText>(parts[1]).text, "hi");
  EXPECT_EQ(std::get<ContentPartText>(parts[2]).text, "late tag");
  EXPECT_EQ(std::get<ContentPartImageUrl>(parts[3]).image_url.url, "u");
  // A detail that is missing or null is absent.
  EXPECT_FALSE(std::get<ContentPartImageUrl>(parts[3]).image_url.detail);
  EXPECT_EQ(std::get<ContentPartImageUrl>(parts[4]).image_url.detail, "low");
  EXPECT_FALSE(std::get<ContentPartImageUrl>(parts[5]).image_url.detail);
}

// Each of these contents fits no alternative.
TEST(RequestAcceptance, ContentsThatFitNoAlternative) {
  // These include a lone part object instead of a list, a part with no text or with a number as
  // its text, a tag spelt Text, a tag index of 2 or -0, a repeated text member, an image without
  // url, and a bare string inside the list.
  for (const char* content :
       {"null", "5", "true", "{}", R"({"type":"text","text":"a"})", R"([{"type":"text"}])",
        R"([{"type":2,"text":"a"}])", R"([{"type":"Text","text":"a"}])", R"([{"text":"a"}])",
        R"([{"type":"text","text":5}])", R"([["text"]])", R"([["text","a","b"]])",
        R"([{"type":"text","text":"a","text":"b"}])",
        R"([{"type":"image_url","image_url":{"detail":"low"}}])",
        R"([{"type":"image_url","image_url":["u"]}])", R"(["hi"])", R"([{"type":-0,"text":"a"}])"}) {
    auto read =
        ChatCompletionRequest::from_json(kMessagesPrefix + R"({"role":"user","content":)" + content + "}]}");
    ASSERT_FALSE(read.has_value()) << content;
    EXPECT_EQ(read.error().message, "data did not match any variant of untagged enum MessageContent")
        << content;
    // The path names the content member, not the part inside it that failed.
    EXPECT_EQ(read.error().path, "messages[0].content") << content;
  }
}

TEST(RequestAcceptance, ToolChoiceForms) {
  const std::string prefix = kMessagesPrefix + R"(],"tool_choice":)";
  EXPECT_FALSE(read_ok(prefix + "null}").tool_choice);
  EXPECT_EQ(std::get<std::string>(*read_ok(prefix + R"("none"})").tool_choice), "none");
  // Any string is kept as the choice; its value is not checked.
  EXPECT_EQ(std::get<std::string>(*read_ok(prefix + R"("whatever"})").tool_choice), "whatever");
  const auto object = std::get<ToolChoiceObject>(
      *read_ok(prefix + R"({"type":"function","function":{"name":"f"},"x":1}})").tool_choice);
  EXPECT_EQ(object.type, "function");
  EXPECT_EQ(object.function.name, "f");
  EXPECT_EQ(std::get<ToolChoiceObject>(*read_ok(prefix + R"(["function",["g"]]})").tool_choice).function.name,
            "g");
}

TEST(RequestAcceptance, ToolsAndToolCalls) {
  const auto r = read_ok(
      kMessagesPrefix +
      R"({"role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{\"x\":1}"}}]}],)"
      R"("tools":[{"type":"function","function":{"name":"f","description":"d","parameters":{"b":1,"a":2,"a":3}}}],)"
      R"("stream":true,"stream_options":{"include_usage":false}})");
  const ToolCall& call = r.messages[0].tool_calls->at(0);
  EXPECT_EQ(call.id, "c1");
  EXPECT_EQ(call.function.arguments, R"({"x":1})");  // kept as text
  // Parameters are held as an nlohmann::json object, which orders its keys and keeps the later of
  // two equal keys. A repeated request member, by contrast, is refused.
  const nlohmann::json& parameters = r.tools->at(0).function.parameters;
  EXPECT_EQ(parameters.size(), 2u);
  EXPECT_EQ(parameters.begin().key(), "a");  // sorted
  EXPECT_EQ(parameters["a"], 3);             // the later of two members named a
  EXPECT_EQ(r.stream, true);
  EXPECT_EQ(r.stream_options->include_usage, false);
}

TEST(RequestAcceptance, ParametersNullIsAValue) {
  const auto r = read_ok(
      kMessagesPrefix +
      R"(],"tools":[{"type":"function","function":{"name":"f","description":"d","parameters":null}}]})");
  // A null parameters value is stored as JSON null, whereas null for an optional member means
  // absent.
  EXPECT_TRUE(r.tools->at(0).function.parameters.is_null());
}

TEST(RequestAcceptance, NestingBudget) {
  // A member the request does not name is skipped at any depth.
  const std::string deep_skipped = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_EQ(read_ok(R"({"model":"m","x":)" + deep_skipped + R"(,"messages":[]})").model, "m");
  // 200,000 levels inside a skipped member are still accepted, so skipping does not draw on the
  // nesting budget.
  const std::string very_deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_EQ(read_ok(R"({"model":"m","x":)" + very_deep + R"(,"messages":[]})").model, "m");
  // 123 arrays inside parameters fill the budget exactly.
  const std::string parameters = std::string(123, '[') + std::string(123, ']');
  const auto r =
      read_ok(kMessagesPrefix +
              R"(],"tools":[{"type":"function","function":{"name":"f","description":"d","parameters":)" +
              parameters + "}}]}");
  // One more array, 124 in all, is refused with recursion limit exceeded in the refusal rows.
  EXPECT_TRUE(r.tools->at(0).function.parameters.is_array());
}

TEST(RequestAcceptance, StringEscapesAndUtf8) {
  const auto r = read_ok(R"({"model":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","messages":[]})");
  EXPECT_EQ(r.model, "\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
  // Raw three- and four-byte sequences are copied as they are.
  EXPECT_EQ(read_ok("{\"model\":\"\xe2\x82\xac\xf4\x8f\xbf\xbf\",\"messages\":[]}").model,
            "\xe2\x82\xac\xf4\x8f\xbf\xbf");
  // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
  for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80"}) {
    // Each bad sequence sits inside the model string and is refused with the same message,
    // whatever kind of fault it is.
    auto read = ChatCompletionRequest::from_json(std::string("{\"model\":\"") + bad + "\",\"messages\":[]}");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, "invalid unicode code point");
  }
}

}  // namespace
}  // namespace lorvanta::model
