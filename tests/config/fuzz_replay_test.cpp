// Replays the checked-in corpus and deterministic mutations of it through the
// reader: every input must end in a configuration or an error with a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.hpp"

namespace lorvanta::config {
namespace {

namespace fs = std::filesystem;

// Each file is read in binary mode, so its bytes arrive unchanged, and is paired with its file
// name. Sorting by name fixes the order regardless of directory listing order. That keeps the
// pairing of inputs and the random sequence in MutatedCorpus the same on every run.
std::vector<std::pair<std::string, std::string>> load_corpus() {
  std::vector<std::pair<std::string, std::string>> corpus;
  for (const auto& entry : fs::directory_iterator(LORVANTA_TEST_CORPUS_DIR)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    corpus.emplace_back(entry.path().filename().string(), text.str());
  }
  std::sort(corpus.begin(), corpus.end());
  return corpus;
}

// Pieces that mean something to a YAML reader.
const std::string_view tokens[] = {
    "&a ",         "*a",         "<<: ",   ": ",
    "- ",          "[",          "]",      "{",
    "}",           "\n",         "\n  ",   "---\n",
    "...\n",       "!x ",        "!!str ", "~",
    "0x",          "-1",         ".nan",   "#",
    "%YAML 1.2\n", "\"",         "'",      "|\n",
    ">\n",         "? ",         ",",      "\t",
    "\\",          "server:",    "llm: ",  "upstreams:\n- ",
    "name: n",     "url: u",     "\xff",   std::string_view("\0", 1),
    "\xc3",        "*undefined",
};

// All choices come from one mt19937 with a fixed seed, so a given sequence of mutate calls always
// produces the same texts. Reordering or adding calls changes every later mutation.
class Mutator {
 public:
  explicit Mutator(std::uint32_t seed) : random_(seed) {}

  // Each call applies one or two edits. Each edit picks a position in [0, size], where size means
  // appending at the end, and one of six edit kinds. text is taken by value, so the caller's
  // string is untouched.
  std::string mutate(std::string text, const std::string& other) {
    const int steps = 1 + static_cast<int>(below(2));
    for (int i = 0; i < steps; ++i) {
      const std::size_t at = text.empty() ? 0 : below(text.size() + 1);
      switch (below(6)) {
        case 0:  // flip a bit, staying within ASCII
          // at may equal the size, so it is clamped to the last character. The flipped bit is one
          // of the low seven.
          if (!text.empty()) text[std::min(at, text.size() - 1)] ^= static_cast<char>(1u << below(7));
          break;
        case 1: {  // insert a token
          const auto& token = tokens[below(std::size(tokens))];
          text.insert(at, token);
          break;
        }
        case 2: {  // delete a range
          const std::size_t length = below(16);
          // erase shortens the length to what remains. A position at the end is skipped, because
          // erase there would remove nothing.
          if (at < text.size()) text.erase(at, length);
          break;
        }
        case 3: {  // repeat a range
          if (at < text.size()) {
            // substr also clamps its length, and the piece can be empty. It is inserted zero to
            // seven times at the same position.
            const std::string piece = text.substr(at, below(32));
            for (std::size_t n = below(8); n > 0; --n) text.insert(at, piece);
          }
          break;
        }
        case 4: {  // splice in part of another input
          if (!other.empty()) {
            // from stays below other.size(), so substr never goes past the end.
            const std::size_t from = below(other.size());
            text.insert(at, other.substr(from, below(64)));
          }
          break;
        }
        default: {  // a printable character, now and then any byte
          // One time in eight the byte can be any value from 0 to 255. Otherwise it is printable
          // ASCII, 32 through 126.
          const auto byte = below(8) == 0 ? below(256) : 32 + below(95);
          text.insert(at, std::string(1, static_cast<char>(byte)));
          break;
        }
      }
    }
    return text;
  }

 private:
  // Returns a value in [0, n), and 0 when n is 0, so callers can pass an empty text's size without
  // dividing by zero.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random_() % n); }
  std::mt19937 random_;
};

// Success needs no further checks. A failure must have a non-empty message and the Error("...")
// debug form, and any position must be 1-based in both line and column.
void expect_well_formed_outcome(const std::string& name, std::string_view text) {
  auto config = Config::from_yaml_str(text);
  if (!config) {
    EXPECT_FALSE(config.error().message.empty()) << name;
    EXPECT_TRUE(config.error().debug_string().starts_with("Error(\"")) << name;
    if (config.error().position) {
      EXPECT_GE(config.error().position->line, 1u) << name;
      EXPECT_GE(config.error().position->column, 1u) << name;
    }
  }
}

// Requiring at least ten files keeps an empty or wrong corpus directory from passing with nothing
// checked.
TEST(FuzzReplay, Corpus) {
  const auto corpus = load_corpus();
  ASSERT_GE(corpus.size(), 10u);
  for (const auto& [name, text] : corpus) expect_well_formed_outcome(name, text);
}

TEST(FuzzReplay, CorpusKnownOutcomes) {
  const auto corpus = load_corpus();
  // A missing name records a failure but returns empty text, so the remaining checks in this test
  // still run.
  const auto find = [&](std::string_view name) -> std::string {
    for (const auto& [n, text] : corpus) {
      if (n == name) return text;
    }
    ADD_FAILURE() << "missing corpus file " << name;
    return {};
  };
  EXPECT_TRUE(Config::from_yaml_str(find("default.yaml")).has_value());
  EXPECT_TRUE(Config::from_yaml_str(find("anchors.yaml")).has_value());
  EXPECT_EQ(Config::from_yaml_str(find("merges.yaml"))->server.upstream_timeout_secs, 30u);
  EXPECT_EQ(Config::from_yaml_str(find("laughs.yaml")).error().message, "repetition limit exceeded");
  EXPECT_EQ(Config::from_yaml_str(find("deep.yaml")).error().message, "recursion limit exceeded");
  EXPECT_EQ(Config::from_yaml_str(find("recursive_merge.yaml")).error().message,
            "encountered recursive merge alias");
}

TEST(FuzzReplay, MutatedCorpus) {
  const auto corpus = load_corpus();
  // The fixed seed makes any failing mutation reproducible from its name and index.
  Mutator mutator(20261215);
  constexpr int mutations_per_input = 1500;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    const auto& [name, text] = corpus[i];
    // Each input borrows splice material from the next file in sorted order, and the last file
    // borrows from the first.
    const std::string& other = corpus[(i + 1) % corpus.size()].second;
    std::string current = text;
    for (int m = 0; m < mutations_per_input; ++m) {
      // Mutations build on each other for a while, then start again from the original.
      current = mutator.mutate(m % 4 == 0 ? text : current, other);
      expect_well_formed_outcome(name + " mutation " + std::to_string(m), current);
    }
  }
}

}  // namespace
}  // namespace lorvanta::config
