#include "server/routing/keyword_search.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "server/routing/intent_keywords.hpp"

namespace lorvanta::routing {
namespace {

constexpr std::size_t count_keywords() {
  std::size_t n = 0;
  for (const auto& list : kKeywordLists) n += list.keywords.size();
  return n;
}
constexpr std::size_t kKeywordCount = count_keywords();

struct Entry {
  std::string_view keyword;
  std::uint8_t list = 0;
  std::uint32_t head = 0;  // the keyword's first four bytes (all keywords have three or more)
  std::uint32_t head_mask = 0;
};

constexpr std::uint8_t first_byte(std::string_view s) { return static_cast<std::uint8_t>(s[0]); }
// Up to four bytes from the front, first byte lowest; missing bytes are zero.
constexpr std::uint32_t head_of(std::string_view s) {
  std::uint32_t head = 0;
  for (std::size_t i = 0; i < 4 && i < s.size(); ++i)
    head |= std::uint32_t{first_byte(s.substr(i))} << (8 * i);
  return head;
}
constexpr std::uint32_t mask_of(std::size_t size) { return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1; }

constexpr unsigned byte_pair(char a, char b) {
  return (static_cast<unsigned>(static_cast<std::uint8_t>(a)) << 8) | static_cast<std::uint8_t>(b);
}

// Every keyword ordered by its first byte, then by its list: the keywords that
// can start at a given byte form one run, lowest list first.
struct Tables {
  std::array<Entry, kKeywordCount> entries{};
  std::array<std::uint16_t, 257> start{};   // run of first byte b: entries[start[b], start[b + 1])
  std::array<std::uint64_t, 1024> pairs{};  // the first two bytes of some keyword, one bit per pair
};

constexpr Tables build_tables() {
  Tables t;
  std::size_t n = 0;
  for (std::size_t list = 0; list < kKeywordLists.size(); ++list) {
    for (std::string_view keyword : kKeywordLists[list].keywords) {
      t.entries[n++] =
          Entry{keyword, static_cast<std::uint8_t>(list), head_of(keyword), mask_of(keyword.size())};
      const unsigned pair = byte_pair(keyword[0], keyword[1]);
      t.pairs[pair >> 6] |= std::uint64_t{1} << (pair & 63);
    }
  }
  // Insertion sort: stable, so each run keeps list order.
  for (std::size_t i = 1; i < n; ++i) {
    const Entry entry = t.entries[i];
    std::size_t j = i;
    for (; j > 0 && first_byte(t.entries[j - 1].keyword) > first_byte(entry.keyword); --j) {
      t.entries[j] = t.entries[j - 1];
    }
    t.entries[j] = entry;
  }
  std::size_t i = 0;
  for (unsigned byte = 0; byte < 256; ++byte) {
    t.start[byte] = static_cast<std::uint16_t>(i);
    while (i < n && first_byte(t.entries[i].keyword) == byte) ++i;
  }
  t.start[256] = static_cast<std::uint16_t>(n);
  return t;
}

constexpr Tables kTables = build_tables();

static_assert(std::all_of(kTables.entries.begin(), kTables.entries.end(),
                          [](const Entry& e) {
                            return e.keyword.size() >= 3 && e.keyword.find('\0') == e.keyword.npos;
                          }),
              "the filters need keywords of three bytes or more without NUL");

}  // namespace

std::optional<std::size_t> first_matching_list(std::string_view text) noexcept {
  std::size_t best = kKeywordLists.size();
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const unsigned pair = byte_pair(text[i], text[i + 1]);
    if (((kTables.pairs[pair >> 6] >> (pair & 63)) & 1) == 0) continue;
    const std::string_view rest = text.substr(i);
    const std::uint8_t byte = first_byte(rest);
    const std::uint32_t head = head_of(rest);
    for (std::size_t e = kTables.start[byte]; e < kTables.start[byte + 1]; ++e) {
      const Entry& entry = kTables.entries[e];
      if (entry.list >= best) break;
      if ((head & entry.head_mask) == entry.head && rest.starts_with(entry.keyword)) {
        best = entry.list;
        break;
      }
    }
    if (best == 0) break;
  }
  if (best == kKeywordLists.size()) return std::nullopt;
  return best;
}

}  // namespace lorvanta::routing
