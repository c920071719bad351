#include "server/routing/lowercase.hpp"

#include <gtest/gtest.h>

#include "server/routing/chat_builders.hpp"
#include "support/row_printer.hpp"

namespace lorvanta::routing {
namespace {

struct LowerCase {
  const char* name;
  const char* text;
  const char* lowered;
};

void PrintTo(const LowerCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class LowercaseText : public ::testing::TestWithParam<LowerCase> {};

TEST_P(LowercaseText, UsesUnicodeDefaultMapping) {
  EXPECT_EQ(lowercase_text(GetParam().text), GetParam().lowered);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LowercaseText,
    ::testing::Values(LowerCase{"empty", "", ""},
                      LowerCase{"ascii", "Run THE Build 42!", "run the build 42!"},
                      LowerCase{"latin",
                                "\xC3\x9C"
                                "BER \xC3\x80 LA",
                                "\xC3\xBC"
                                "ber \xC3\xA0 la"},
                      // ΟΔΟΣ: the sigma that ends the word becomes ς, an inner one σ.
                      LowerCase{"final_sigma", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
                                "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
                      LowerCase{"inner_sigma", "\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},
                      LowerCase{"final_sigma_before_blank", "A\xCE\xA3 b", "a\xCF\x82 b"},
                      LowerCase{"lone_sigma", "\xCE\xA3", "\xCF\x83"},
                      // İ lower-cases to i and a combining dot: the text grows by a byte.
                      LowerCase{"dotted_capital_i_grows", "\xC4\xB0STANBUL", "i\xCC\x87stanbul"},
                      LowerCase{"cyrillic", "\xD0\x9F\xD0\xA0\xD0\x98", "\xD0\xBF\xD1\x80\xD0\xB8"},
                      LowerCase{"already_lower_kept", "\xE2\x86\x92 ok", "\xE2\x86\x92 ok"}),
    [](const ::testing::TestParamInfo<LowerCase>& info) { return std::string(info.param.name); });

TEST(LowercasePart, TextLoweredImageCopiedUnchanged) {
  const auto text = lowercase_part(testing::text_part("SHOW Files"));
  EXPECT_EQ(std::get<model::ContentPartText>(text).text, "show files");

  model::ContentPart image = model::ContentPartImageUrl{{"HTTP://X/A.PNG", "HIGH"}};
  const auto copied = lowercase_part(image);
  const auto& url = std::get<model::ContentPartImageUrl>(copied).image_url;
  EXPECT_EQ(url.url, "HTTP://X/A.PNG");
  EXPECT_EQ(url.detail, "HIGH");
}

TEST(LowercaseContent, PartListKeepsOrderAndKinds) {
  const model::MessageContent content = std::vector<model::ContentPart>{
      testing::text_part("A"), testing::image_part("U"), testing::text_part("B")};
  const auto lowered = std::get<std::vector<model::ContentPart>>(lowercase_content(content));
  ASSERT_EQ(lowered.size(), 3u);
  EXPECT_EQ(std::get<model::ContentPartText>(lowered[0]).text, "a");
  EXPECT_EQ(std::get<model::ContentPartImageUrl>(lowered[1]).image_url.url, "U");
  EXPECT_EQ(std::get<model::ContentPartText>(lowered[2]).text, "b");
}

}  // namespace
}  // namespace lorvanta::routing
