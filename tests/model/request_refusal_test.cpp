// One row per kind of refusal of a chat-completions body: the exact status and
// text a client sees, with the path, line and column of the fault.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/body_refusal.hpp"
#include "model/chat_request.hpp"
#include "support/row_printer.hpp"

namespace lorvanta::model {
namespace {

// One expected refusal, checked by the parameterised test below.
struct RefusalRow {
  // The lambda at INSTANTIATE_TEST_SUITE_P turns this into the test's name, so each name must be
  // unique and made only of letters, digits and underscores.
  std::string name;
  std::string body;
  // 400 is for a body that is not well-formed JSON and 422 for JSON that does not fit the request
  // types. The value also chooses which prefix the test expects.
  unsigned status;
  // For faults of fit, the column is where reading stopped. A missing field is reported at the
  // object's closing brace, as in EmptyObject at 2. A repeated key is reported at the byte before
  // its colon: 20 in DuplicateModel, and 46, the blank after the key, in DuplicateAfterNull. A
  // content that fits nothing is reported one byte past its value, so both ContentNull rows give
  // 60.
  std::string text;  // after the status's own prefix
};

// nested_arrays(3) is [[[]]]: depth opening brackets, then as many closing ones.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Puts a value in the parameters of one tool. The text before the value is 109 bytes, so the value
// starts at column 110. With nested_arrays(124), the last opening bracket therefore sits at 109 +
// 124 = 233, the column ParametersNestedTooDeep reports.
std::string with_parameters(const std::string& parameters) {
  return R"({"model":"m","messages":[],"tools":[{"type":"function","function":{"name":"f","description":"d","parameters":)" +
         parameters + "}}]}";
}

// repeated_path(2) is [0][0], the path into the single element of each level of nested_arrays.
std::string repeated_path(int count) {
  std::string path;
  for (int i = 0; i < count; ++i) path += "[0]";
  return path;
}

std::vector<RefusalRow> refusal_rows() {
  // Rows built on m count columns from its end. The list opens at column 25, so EofInList reports
  // 25, and EofAfterComma adds a 30-byte message and comma to reach 55. RoleNull, RoleNumber and
  // RoleArray all stop at 34, the first byte of the value after {"role":.
  const std::string m = R"({"model":"m","messages":[)";  // 25 bytes
  // Both nesting rows are refused at the 128th open container, counting the outermost object. One
  // holds the root, the tools list, the tool object, the function object and 124 arrays. The other
  // holds the root, the messages list, the message object and 125 arrays, and its column 175 is
  // the 50-byte prefix plus 125. A map where a list belongs is reported at 24, the colon before
  // its brace, while null there is reported at 28, its last letter.
  return {
      // ---- JSON syntax: 400
      {"EmptyBody", "", 400, "EOF while parsing a value at line 1 column 0"},
      {"BlanksOnly", " \n ", 400, "EOF while parsing a value at line 2 column 1"},
      {"NotAValue", "x", 400, "expected value at line 1 column 1"},
      {"EofInObject", R"({"model":"m")", 400, "EOF while parsing an object at line 1 column 12"},
      {"EofInString", R"({"model":"m)", 400, "model: EOF while parsing a string at line 1 column 11"},
      {"EofInList", m, 400, "messages: EOF while parsing a list at line 1 column 25"},
      {"EofAfterComma", m + R"({"role":"user","content":"a"},)", 400,
       "messages: EOF while parsing a value at line 1 column 55"},
      {"EofAfterColon", R"({"model":)", 400, "model: EOF while parsing a value at line 1 column 9"},
      {"MissingColon", R"({"model" "m"})", 400, "model: expected `:` at line 1 column 10"},
      {"MissingCommaBetweenMembers", R"({"model":"m" "messages":[]})", 400,
       "expected `,` or `}` at line 1 column 14"},
      {"MissingCommaInsideMessage", m + R"({"role":"user" "content":"x"}]})", 400,
       "messages[0].?: expected `,` or `}` at line 1 column 41"},
      {"MissingCommaBetweenMessages", m + R"({"role":"user","content":"a"} {"role":"user","content":"b"}]})",
       400, "messages: expected `,` or `]` at line 1 column 56"},
      {"TrailingCommaInObject", R"({"model":"m",})", 400, "trailing comma at line 1 column 14"},
      {"TrailingCommaInList", R"({"model":"m","stop":["a",]})", 400,
       "stop: trailing comma at line 1 column 26"},
      {"KeyMustBeAString", R"({5:1})", 400, "key must be a string at line 1 column 2"},
      {"MisspeltNull", R"({"model":nul})", 400, "model: expected ident at line 1 column 13"},
      {"EofInLiteral", R"({"model":tr)", 400, "model: EOF while parsing a value at line 1 column 11"},
      {"InvalidEscape", R"({"model":"\x"})", 400, "model: invalid escape at line 1 column 12"},
      {"InvalidHexEscape", R"({"model":"\u12G4"})", 400, "model: invalid escape at line 1 column 15"},
      {"EofInHexEscape", R"({"model":"\u12)", 400, "model: EOF while parsing a string at line 1 column 14"},
      {"LoneTrailingSurrogate", R"({"model":"\udc00"})", 400,
       "model: lone leading surrogate in hex escape at line 1 column 16"},
      {"LeadingSurrogateWithoutPair", R"({"model":"\ud800\u0041"})", 400,
       "model: lone leading surrogate in hex escape at line 1 column 22"},
      {"UnexpectedEndOfHexEscape", R"({"model":"\ud800x"})", 400,
       "model: unexpected end of hex escape at line 1 column 17"},
      {"ControlCharacterInString", "{\"model\":\"a\tb\"}", 400,
       "model: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
      {"LineFeedInString", "{\"model\":\"a\nb\"}", 400,
       "model: control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"InvalidUtf8", "{\"model\":\"\xff\"}", 400, "model: invalid unicode code point at line 1 column 12"},
      {"InvalidUtf8InKey", "{\"\xc3\x28\":1}", 400, "invalid unicode code point at line 1 column 5"},
      {"LeadingZero", m + R"(],"max_tokens":01})", 400, "max_tokens: invalid number at line 1 column 42"},
      {"MinusWithoutDigits", m + R"(],"max_tokens":-x})", 400,
       "max_tokens: invalid number at line 1 column 42"},
      {"PointWithoutDigits", m + R"(],"temperature":1.})", 400,
       "temperature: invalid number at line 1 column 44"},
      {"ExponentWithoutDigits", m + R"(],"temperature":1e})", 400,
       "temperature: invalid number at line 1 column 44"},
      {"NumberOutOfRange", m + R"(],"temperature":1e400})", 400,
       "temperature: number out of range at line 1 column 46"},
      {"RoleNull", m + R"({"role":null,"content":"x"}]})", 400,
       "messages[0].role: expected value at line 1 column 34"},
      {"RoleNumber", m + R"({"role":1,"content":"x"}]})", 400,
       "messages[0].role: expected value at line 1 column 34"},
      {"RoleArray", m + R"({"role":["user"],"content":"x"}]})", 400,
       "messages[0].role: expected value at line 1 column 34"},
      {"RoleObjectWithSecondMember", m + R"({"role":{"user":null,"x":1},"content":"x"}]})", 400,
       "messages[0].role: expected value at line 1 column 45"},
      {"RoleObjectEmpty", m + R"({"role":{},"content":"x"}]})", 400,
       "messages[0].role: expected value at line 1 column 35"},
      {"RoleObjectKeyNotAString", m + R"({"role":{5:null},"content":"x"}]})", 400,
       "messages[0].role: key must be a string at line 1 column 35"},
      {"ArrayFormTooLong", R"(["m",[],null,null,null,null,null,null,null,null,null])", 400,
       "trailing characters at line 1 column 49"},
      {"ArrayFormTrailingComma", R"(["m",[],null,null,null,null,null,null,null,null,])", 400,
       "trailing comma at line 1 column 49"},
      {"TrailingLetters", R"({"model":"m","messages":[]}xyz)", 400,
       "trailing characters at line 1 column 28"},
      {"TrailingSecondObject", R"({"model":"m","messages":[]} {"model":"other"})", 400,
       "trailing characters at line 1 column 29"},
      {"TrailingClosingBrackets", R"({"model":"m","messages":[]}]]])", 400,
       "trailing characters at line 1 column 28"},
      {"TrailingControlByte", "{\"model\":\"m\",\"messages\":[]} \x01\xff{", 400,
       "trailing characters at line 1 column 29"},
      {"TrailingAfterBlankLines", "{\"model\":\"m\",\"messages\":[]}\n\r\n  x", 400,
       "trailing characters at line 3 column 3"},
      {"TrailingAfterArrayForm", R"(["m",[],null,null,null,null,null,null,null,null]0)", 400,
       "trailing characters at line 1 column 49"},
      {"SkippedMemberTrailingComma", R"({"x":[1,]})", 400, "x: expected value at line 1 column 9"},
      {"SkippedMemberUnclosed", R"({"x":{"a":[)", 400, "x: EOF while parsing a list at line 1 column 11"},
      {"SkippedMemberMissingColon", R"({"x":{"a" 1}})", 400, "x: expected `:` at line 1 column 11"},
      {"SyntaxInsideContentPart", m + R"({"role":"user","content":[{"type":"text","text":tru}]}]})", 400,
       "messages[0].content[0].text: expected ident at line 1 column 77"},
      {"ParametersNestedTooDeep", with_parameters(nested_arrays(124)), 400,
       "tools[0].function.parameters" + repeated_path(123) +
           ": recursion limit exceeded at line 1 column 233"},
      {"ContentNestedTooDeep", m + R"({"role":"user","content":)" + nested_arrays(200) + "}]}", 400,
       "messages[0].content" + repeated_path(124) + ": recursion limit exceeded at line 1 column 175"},

      // ---- does not fit the request types: 422
      {"EmptyObject", "{}", 422, "missing field `model` at line 1 column 2"},
      {"MissingMessages", R"({"model":"m"})", 422, "missing field `messages` at line 1 column 13"},
      {"CapitalModelIsNotModel", R"({"Model":"m","messages":[]})", 422,
       "missing field `model` at line 1 column 27"},
      {"RootIsNumber", "5", 422,
       "invalid type: integer `5`, expected struct ChatCompletionRequest at line 1 column 1"},
      {"RootIsNull", " null", 422,
       "invalid type: null, expected struct ChatCompletionRequest at line 1 column 5"},
      {"DuplicateModel", R"({"model":"m","model":"n","messages":[]})", 422,
       "duplicate field `model` at line 1 column 20"},
      {"DuplicateAfterNull", R"({"model":"m","temperature":null,"temperature" :0.5,"messages":[]})", 422,
       "duplicate field `temperature` at line 1 column 46"},
      {"ModelNull", R"({"model":null})", 422,
       "model: invalid type: null, expected a string at line 1 column 13"},
      {"ModelOnSecondLine", "{\n  \"model\": 5}", 422,
       "model: invalid type: integer `5`, expected a string at line 2 column 12"},
      {"MessagesNull", R"({"model":"m","messages":null})", 422,
       "messages: invalid type: null, expected a sequence at line 1 column 28"},
      {"MessagesObject", R"({"model":"m","messages":{}})", 422,
       "messages: invalid type: map, expected a sequence at line 1 column 24"},
      {"MessageIsString", m + R"("hi"]})", 422,
       "messages[0]: invalid type: string \"hi\", expected struct ChatMessage at line 1 column 29"},
      {"UnknownRole", m + R"({"role":"User","content":"x"}]})", 422,
       "messages[0].role: unknown variant `User`, expected one of `system`, `user`, `assistant`, `tool` at "
       "line 1 "
       "column 39"},
      {"RoleObjectNotUnit", m + R"({"role":{"user":5},"content":"x"}]})", 422,
       "messages[0].role.user: invalid type: integer `5`, expected unit at line 1 column 42"},
      {"RoleObjectUnknownName", m + R"({"role":{"owner":null},"content":"x"}]})", 422,
       "messages[0].role: unknown variant `owner`, expected one of `system`, `user`, `assistant`, `tool` at "
       "line 1 "
       "column 41"},
      {"MissingContent", m + R"({"role":"assistant","tool_calls":[]}]})", 422,
       "messages[0]: missing field `content` at line 1 column 61"},
      {"ContentNull", m + R"({"role":"assistant","content":null}]})", 422,
       "messages[0].content: data did not match any variant of untagged enum MessageContent at line 1 column "
       "60"},
      {"ContentNullThenBlanks", m + R"({"role":"assistant","content":null ,"name":"n"}]})", 422,
       "messages[0].content: data did not match any variant of untagged enum MessageContent at line 1 column "
       "60"},
      {"ContentPartUnknownType", m + R"({"role":"user","content":[{"type":"foo","text":"a"}]}]})", 422,
       "messages[0].content: data did not match any variant of untagged enum MessageContent at line 1 column "
       "78"},
      {"ContentTextPartWithoutText", m + R"({"role":"user","content":[{"type":"text"}]}]})", 422,
       "messages[0].content: data did not match any variant of untagged enum MessageContent at line 1 column "
       "68"},
      {"ContentPartTwoTags", m + R"({"role":"user","content":[{"type":"text","type":"text","text":"a"}]}]})",
       422,
       "messages[0].content: data did not match any variant of untagged enum MessageContent at line 1 column "
       "93"},
      {"ContentInSecondMessage", m + R"({"role":"user","content":"a"},{"role":"user","content":7}]})", 422,
       "messages[1].content: data did not match any variant of untagged enum MessageContent at line 1 column "
       "82"},
      {"StopAsString", m + R"(],"stop":"a\"b\n"})", 422,
       "stop: invalid type: string \"a\\\"b\\n\", expected a sequence at line 1 column 42"},
      {"StopAsStringWithControlCharacters", m + R"(],"stop":"\t\r\u0000\u0001"})", 422,
       "stop: invalid type: string \"\\t\\r\\0\\u{1}\", expected a sequence at line 1 column 52"},
      {"StopElementNumber", m + R"(],"stop":["a",2]})", 422,
       "stop[1]: invalid type: integer `2`, expected a string at line 1 column 40"},
      {"MaxTokensNegative", m + R"(],"max_tokens":-1})", 422,
       "max_tokens: invalid value: integer `-1`, expected u32 at line 1 column 42"},
      {"MaxTokensTooLarge", m + R"(],"max_tokens":4294967296})", 422,
       "max_tokens: invalid value: integer `4294967296`, expected u32 at line 1 column 50"},
      {"MaxTokensFraction", m + R"(],"max_tokens":1.5})", 422,
       "max_tokens: invalid type: floating point `1.5`, expected u32 at line 1 column 43"},
      {"MaxTokensExponent", m + R"(],"max_tokens":1e2})", 422,
       "max_tokens: invalid type: floating point `100.0`, expected u32 at line 1 column 43"},
      {"MaxTokensLargeExponent", m + R"(],"max_tokens":1e20})", 422,
       "max_tokens: invalid type: floating point `100000000000000000000.0`, expected u32 at line 1 column "
       "44"},
      {"MaxTokensSmall", m + R"(],"max_tokens":1e-7})", 422,
       "max_tokens: invalid type: floating point `0.0000001`, expected u32 at line 1 column 44"},
      {"MaxTokensMinusZero", m + R"(],"max_tokens":-0})", 422,
       "max_tokens: invalid type: floating point `-0.0`, expected u32 at line 1 column 42"},
      {"MaxTokensBeyond64Bits", m + R"(],"max_tokens":18446744073709551616})", 422,
       "max_tokens: invalid type: floating point `18446744073709552000.0`, expected u32 at line 1 column 60"},
      {"MaxTokensI64Minimum", m + R"(],"max_tokens":-9223372036854775808})", 422,
       "max_tokens: invalid value: integer `-9223372036854775808`, expected u32 at line 1 column 60"},
      {"MaxTokensBelowI64", m + R"(],"max_tokens":-9223372036854775809})", 422,
       "max_tokens: invalid type: floating point `-9223372036854776000.0`, expected u32 at line 1 column 60"},
      {"MaxTokensString", m + R"(],"max_tokens":"5"})", 422,
       "max_tokens: invalid type: string \"5\", expected u32 at line 1 column 43"},
      {"TemperatureString", m + R"(],"temperature":"0.7"})", 422,
       "temperature: invalid type: string \"0.7\", expected f32 at line 1 column 46"},
      {"TemperatureBoolean", m + R"(],"temperature":true})", 422,
       "temperature: invalid type: boolean `true`, expected f32 at line 1 column 45"},
      {"StreamString", m + R"(],"stream":"yes"})", 422,
       "stream: invalid type: string \"yes\", expected a boolean at line 1 column 41"},
      {"StreamOptionsEmpty", m + R"(],"stream_options":{}})", 422,
       "stream_options: missing field `include_usage` at line 1 column 46"},
      {"StreamOptionsArrayTooShort", m + R"(],"stream_options":[]})", 422,
       "stream_options: invalid length 0, expected struct StreamOptions with 1 element at line 1 column 46"},
      {"ToolChoiceNumber", m + R"(],"tool_choice":5})", 422,
       "tool_choice: data did not match any variant of untagged enum ToolChoice at line 1 column 43"},
      {"ToolChoiceObjectWithoutName", m + R"(],"tool_choice":{"type":"function","function":{}}, "stop":[]})",
       422, "tool_choice: data did not match any variant of untagged enum ToolChoice at line 1 column 74"},
      {"ToolWithoutDescription",
       m + R"(],"tools":[{"type":"function","function":{"name":"f","parameters":{}}}]})", 422,
       "tools[0].function: missing field `description` at line 1 column 94"},
      {"ToolCallArrayFormTooShort",
       m + R"({"role":"assistant","content":"","tool_calls":[["id","function"]]}]})", 422,
       "messages[0].tool_calls[0]: invalid length 2, expected struct ToolCall with 3 elements at line 1 "
       "column 89"},
      {"ArrayFormTooShort", R"(["m", [], null, null, null, null, null, null, null])", 422,
       "invalid length 9, expected struct ChatCompletionRequest with 10 elements at line 1 column 51"},
      {"ArrayFormWrongElement", R"(["m", 5])", 422,
       "[1]: invalid type: integer `5`, expected a sequence at line 1 column 7"},
      {"MessageArrayFormContent", m + R"(["user", 5, null, null, null]]})", 422,
       "messages[0][1]: data did not match any variant of untagged enum MessageContent at line 1 column 37"},
      // A request that does not fit is refused for that, whatever follows it.
      {"TrailingAfterMissingField", R"({"model":"m"}xyz)", 422,
       "missing field `messages` at line 1 column 13"},
  };
}

void PrintTo(const RefusalRow& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

// Parameterised over RefusalRow, so each row runs and reports as its own test.
class RequestRefusal : public ::testing::TestWithParam<RefusalRow> {};

// Reads each row's body, turns the error into a Refusal, and compares the status, the full text
// and the content type.
TEST_P(RequestRefusal, StatusTextPathAndPosition) {
  const RefusalRow& row = GetParam();
  auto read = ChatCompletionRequest::from_json(row.body);
  // Every row must be refused; if one is accepted, its body is printed.
  ASSERT_FALSE(read.has_value()) << row.body;
  // refusal_for builds the status and body a client sees from the error, so each row checks that
  // mapping as well as the reader.
  const Refusal refusal = refusal_for(read.error());
  EXPECT_EQ(refusal.status, row.status);
  // The row text leaves out this prefix, which depends only on the status.
  const std::string prefix = row.status == 400 ? "Failed to parse the request body as JSON: "
                                               : "Failed to deserialize the JSON body into the target type: ";
  // The whole text is compared, so the path, message, line and column must all match.
  EXPECT_EQ(refusal.body, prefix + row.text);
  // One constant content type serves every refusal; checking it here makes every row cover it.
  EXPECT_EQ(Refusal::content_type, "text/plain; charset=utf-8");
}

// ValuesIn copies the rows that refusal_rows builds once.
INSTANTIATE_TEST_SUITE_P(Rows, RequestRefusal, ::testing::ValuesIn(refusal_rows()),
                         [](const ::testing::TestParamInfo<RefusalRow>& info) { return info.param.name; });

// Checks the separate fields of a ReadError before they are joined into text.
TEST(RequestRefusalParts, ErrorCarriesCategoryPathLineAndColumn) {
  // The fault is on the third line, "tools":[{"type":1}]}, where the digit 1 is byte 18.
  auto read = ChatCompletionRequest::from_json(
      "{\"model\":\"m\",\n\"messages\":[{\"role\":\"user\",\"content\":\"a\"}],\n\"tools\":[{\"type\":1}]}");
  ASSERT_FALSE(read.has_value());
  const ReadError& e = read.error();
  // Data marks a fault of fit rather than of syntax, like the 422 rows.
  EXPECT_EQ(e.category, ReadErrorCategory::Data);
  // Members are joined with a dot and list positions with brackets.
  EXPECT_EQ(e.path, "tools[0].type");
  EXPECT_EQ(e.message, "invalid type: integer `1`, expected a string");
  EXPECT_EQ(e.line, 3u);
  EXPECT_EQ(e.column, 18u);
}

// At the top level, with no member open, the path is empty and to_string leaves out the path and
// its colon. Inside a message, the same kind of fault is written with .? in the path, as in
// MissingCommaInsideMessage.
TEST(RequestRefusalParts, PathOfUnknownPartsOnlyIsLeftOut) {
  // The blank after "m" is byte 13, so the stray 1 is reported at 14.
  auto read = ChatCompletionRequest::from_json(R"({"model":"m" 1})");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().path, "");
  EXPECT_EQ(read.error().to_string(), "expected `,` or `}` at line 1 column 14");
}

// The path holds the key with its escape resolved, while the column counts raw bytes. The six-byte
// escape makes the key end at byte 13, so the 5 sits at 15.
TEST(RequestRefusalParts, EscapedKeyIsResolvedInThePath) {
  auto read = ChatCompletionRequest::from_json(R"({"mod\u0065l":5})");
  ASSERT_FALSE(read.has_value());
  // to_string puts the path first, then a colon and the message, then the position.
  EXPECT_EQ(read.error().to_string(),
            "model: invalid type: integer `5`, expected a string at line 1 column 15");
}

}  // namespace
}  // namespace lorvanta::model
