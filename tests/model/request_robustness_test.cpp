// Bad input of any kind ends in a refusal: every prefix of a valid request, every
// byte replaced, random splices. Each text is copied into a buffer of exactly its
// size so that the address sanitizer sees any read past its end.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "model/body_refusal.hpp"
#include "model/chat_request.hpp"

namespace lorvanta::model {
namespace {

// The test below requires this text to be read with four messages, though it mixes shapes: a role
// given as an object, messages and content parts written as arrays, a numeric part type, a
// surrogate pair, several number forms and an unknown member.
const std::string kRich =
    R"({"model":"gpt-x","messages":[{"role":"system","content":"be \"brief\"\n"},)"
    R"({"role":{"user":null},"content":[{"type":"text","text":"caf\u00e9 \ud83d\ude00"},)"
    R"(["image_url",{"url":"http://h/i.png","detail":null}],{"type":1,"image_url":["u","low"]}]},)"
    R"({"role":"assistant","content":"","tool_calls":[{"id":"c","type":"function","function":{"name":"f","arguments":"{}"}}]},)"
    R"(["tool","r","n","c",null]],"temperature":0.25,"top_p":1e-1,"max_tokens":100,"stream":true,)"
    R"("stream_options":{"include_usage":false},"tools":[{"type":"function","function":{"name":"f",)"
    R"("description":"d","parameters":{"type":"object","properties":{"a":{"type":["string",null]},"n":-1.5E+3}}}}],)"
    R"("tool_choice":{"type":"function","function":{"name":"f"}},"stop":["\n\n"],"extra":[{"x":[true,false,null,-0.5e-2]}]})";

// The reader gets a view into the copy, so any read at or past text.size() leaves the allocation.
// An empty text still gets a one-byte block, but its view has length zero. The copy is freed on
// return while callers go on using the result.
std::expected<ChatCompletionRequest, ReadError> read_exact(std::string_view text) {
  // new[] of the exact size: one byte more read is a heap overflow.
  std::unique_ptr<char[]> copy(new char[text.size() == 0 ? 1 : text.size()]);
  std::memcpy(copy.get(), text.data(), text.size());
  return ChatCompletionRequest::from_json(std::string_view(copy.get(), text.size()));
}

void expect_sound_refusal(const std::expected<ChatCompletionRequest, ReadError>& read,
                          std::string_view text) {
  // An edit may leave a valid request, such as a 9 put over the 1 of max_tokens 100, so acceptance
  // passes and only a refusal is checked.
  if (read) return;
  const ReadError& e = read.error();
  EXPECT_FALSE(e.message.empty());
  EXPECT_GE(e.line, 1u);
  // The position lies inside the text.
  std::size_t lines = 1;
  // Lines are one plus the newlines, so a text with one newline has 2. The column is bounded by
  // the whole text's size, which is looser than its line's length.
  for (char c : text) lines += c == '\n';
  EXPECT_LE(e.line, lines);
  EXPECT_LE(e.column, text.size());
  const Refusal refusal = refusal_for(e);
  EXPECT_TRUE(refusal.status == 400 || refusal.status == 422);
}

TEST(RequestRobustness, TheRichRequestIsRead) {
  auto read = read_exact(kRich);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(read->messages.size(), 4u);
}

TEST(RequestRobustness, EveryPrefixIsRefused) {
  // n runs from 0, the empty text, to one byte short of the whole, so the closing brace of the
  // outer object is always missing.
  for (std::size_t n = 0; n < kRich.size(); ++n) {
    const std::string_view prefix(kRich.data(), n);
    auto read = read_exact(prefix);
    ASSERT_FALSE(read.has_value()) << "prefix of " << n << " bytes was accepted";
    expect_sound_refusal(read, prefix);
    // The reader ran out of text: the fault is a syntax fault at its end.
    EXPECT_EQ(read.error().category, ReadErrorCategory::Syntax) << n << ": " << read.error().to_string();
  }
}

TEST(RequestRobustness, EveryByteReplacedEndsInAnAnswer) {
  const char replacements[] = {'\0', '"', '\\', '[', ']', '{',  '}',    ',',    ':',    'n',   '-',
                               '0',  '9', 'e',  '.', ' ', '\n', '\x7f', '\x80', '\xc3', '\xff'};
  for (std::size_t i = 0; i < kRich.size(); ++i) {
    for (char c : replacements) {
      // Each position gets both a fresh replacement and a deletion, giving kRich.size() times 21
      // times 2 reads.
      std::string text = kRich;
      text[i] = c;
      expect_sound_refusal(read_exact(text), text);
      text.erase(i, 1);
      expect_sound_refusal(read_exact(text), text);
    }
  }
}

TEST(RequestRobustness, RandomSplicesEndInAnAnswer) {
  // A fixed seed gives the same 3000 texts every run, so a failing round can be replayed.
  std::mt19937 random(12345);
  for (int round = 0; round < 3000; ++round) {
    std::string text = kRich;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t from = random() % kRich.size();
      const std::size_t length = random() % 40;
      const std::size_t at = random() % (text.size() + 1);
      // substr clamps the length at the end of kRich, and at may equal text.size(), so a splice
      // may land after the last byte.
      text.insert(at, kRich.substr(from, length));
    }
    if (random() % 2) text.resize(random() % (text.size() + 1));
    expect_sound_refusal(read_exact(text), text);
  }
}

TEST(RequestRobustness, DeepNestingNeverRecursesPastTheBudget) {
  for (const std::string& open :
       {std::string(100000, '['), std::string(100000, '{'), std::string("{\"a\":")}) {
    for (const char* where : {R"({"model":)", R"({"model":"m","messages":[{"role":"user","content":)",
                              R"({"x":)", R"({"model":"m","messages":[],"tool_choice":)"}) {
      std::string text = where;
      // Only the five-byte opener is repeated, 50000 times, to nest as many objects. The other two
      // openers are 100000 bytes already, and a run of braces fails at its second byte.
      for (int i = 0; i < (open.size() == 5 ? 50000 : 1); ++i) text += open;
      expect_sound_refusal(read_exact(text), text);
      // The sound-refusal check also passes on acceptance, so this line is what demands a refusal.
      EXPECT_FALSE(read_exact(text).has_value());
    }
  }
}

TEST(RequestRobustness, AnyByteButABlankAfterTheRequestIsTrailing) {
  for (int c = 0; c < 256; ++c) {
    const std::string text = kRich + "\n " + static_cast<char>(c);
    auto read = read_exact(text);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      EXPECT_TRUE(read.has_value()) << c;
      continue;
    }
    ASSERT_FALSE(read.has_value()) << c;
    EXPECT_EQ(read.error().category, ReadErrorCategory::Syntax) << c;
    EXPECT_EQ(read.error().to_string(), "trailing characters at line 2 column 2") << c;
  }
}

TEST(RequestRobustness, OneByteTextsEndInAnAnswer) {
  for (int c = 0; c < 256; ++c) {
    const std::string text(1, static_cast<char>(c));
    auto read = read_exact(text);
    // No single byte is a request, not even a digit, which is a whole JSON value.
    ASSERT_FALSE(read.has_value());
    expect_sound_refusal(read, text);
  }
}

}  // namespace
}  // namespace lorvanta::model
