#include "server/routing/keyword_search.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "server/routing/intent_keywords.hpp"

namespace lorvanta::routing {
namespace {

// The lists tried in order, each keyword with a plain substring search.
std::optional<std::size_t> reference(std::string_view text) {
  const auto lists = keyword_lists();
  for (std::size_t i = 0; i < lists.size(); ++i) {
    for (auto keyword : lists[i].keywords) {
      if (text.find(keyword) != std::string_view::npos) return i;
    }
  }
  return std::nullopt;
}

std::vector<std::string> fragments() {
  std::vector<std::string> out{" ", "\n", "\t", "  ", "x", "e", "s"};
  for (const auto& list : keyword_lists()) {
    for (auto keyword : list.keywords) {
      out.emplace_back(keyword);
      out.emplace_back(keyword.substr(0, keyword.size() - 1));  // a blank-ended keyword without its blank
      out.emplace_back(keyword.substr(1));
    }
  }
  return out;
}

TEST(FirstMatchingList, AgreesWithListByListSearch) {
  const auto parts = fragments();
  std::mt19937 random(12345);
  std::uniform_int_distribution<std::size_t> pick(0, parts.size() - 1);
  std::uniform_int_distribution<int> count(1, 6);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = count(random); n > 0; --n) text += parts[pick(random)];
    ASSERT_EQ(first_matching_list(text), reference(text)) << '"' << text << '"';
  }
}

TEST(FirstMatchingList, KeywordsAtEitherEndAndAlone) {
  for (const auto& list : keyword_lists()) {
    for (auto keyword : list.keywords) {
      const std::string k(keyword);
      for (const std::string& text : {k, "zz" + k, k + "zz"}) {
        EXPECT_EQ(first_matching_list(text), reference(text)) << '"' << text << '"';
        EXPECT_TRUE(first_matching_list(text).has_value()) << '"' << text << '"';
      }
    }
  }
  EXPECT_EQ(first_matching_list(""), std::nullopt);
  EXPECT_EQ(first_matching_list("t"), std::nullopt);
}

}  // namespace
}  // namespace lorvanta::routing
