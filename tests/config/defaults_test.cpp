// Every key's default, section defaults against per-key defaults, and the shipped default file.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/record_fields.hpp"
#include "support/row_printer.hpp"
#include "yaml_test_support.hpp"

namespace lorvanta::config {
namespace {

using testing::read_ok;

// Every key of every record, by its path, with its default as `shown` writes it.
// A "…" in a row stands for any text: the upstream URL is chosen when building.
const std::vector<std::pair<std::string_view, std::string_view>> kDefaults = {
    {"server.bind", R"("127.0.0.1:8080")"},
    {"server.upstream_url", R"("https://…/v1")"},
    {"server.upstream_timeout_secs", "120"},
    {"server.sanitize_tools", "false"},
    {"llm.endpoint", R"("http://localhost:8081/v1/chat/completions")"},
    {"llm.model", R"("qwen2-vl-7b-instruct-q4_k_m")"},
    {"llm.max_context", "8192"},
    {"llm.temperature", "0.1"},
    {"llm.top_p", "0.9"},
    {"llm.top_k", "40"},
    {"llm.repeat_penalty", "1.1"},
    {"llm.timeout_secs", "30"},
    {"routing.local_only_intents", "[]"},
    {"routing.remote_only_intents", "[]"},
    {"routing.fast_local_intents", R"(["SHELL", "META"])"},
    {"routing.confidence_threshold", "0.8"},
    {"routing.uncertain_fallback_to_remote", "true"},
    {"text_compression.max_files_in_listing", "20"},
    {"text_compression.max_lines_per_file", "50"},
    {"text_compression.max_diff_hunks", "10"},
    {"text_compression.include_file_sizes", "true"},
    {"text_compression.include_timestamps", "false"},
    {"image_pipeline.enabled", "true"},
    {"image_pipeline.max_dimension", "1024"},
    {"image_pipeline.jpeg_quality", "75"},
    {"image_pipeline.strip_metadata", "true"},
    {"image_pipeline.ocr_engine", R"("tesseract")"},
    {"image_pipeline.ocr_fallback_threshold", "0.3"},
    {"image_pipeline.vision_caption_max_tokens", "128"},
    {"image_pipeline.drop_decorative", "true"},
    {"image_pipeline.allowed_extensions", R"([".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp"])"},
    {"image_pipeline.ignored_directories", R"(["assets", "icons", "images", "img", "static", "public"])"},
    {"tool_execution.enabled", "true"},
    {"tool_execution.allowed_commands",
     R"(["ls", "find", "grep", "wc", "cat", "head", "tail", "git", "dotnet", "cargo", "npm"])"},
    {"tool_execution.command_timeout_sec", "30"},
    {"tool_execution.max_output_bytes", "65536"},
    {"tool_execution.require_confirmation_for", R"(["rm"])"},
    {"cache.enabled", "true"},
    {"cache.ttl_minutes", "60"},
    {"cache.similarity_threshold", "0.92"},
    {"cache.image_hash_cache", "true"},
    {"cache.cache_dir", R"(".cache/lorvanta")"},
    {"logging.level", R"("info")"},
    {"logging.format", R"("pretty")"},
    {"logging.file", "none"},
    {"logging.include_request_id", "true"},
    {"upstreams", "[]"},
    // An entry of the upstream list, with only what its keys default to.
    {"upstreams[].name", R"("")"},
    {"upstreams[].url", R"("")"},
    {"upstreams[].api_key", "none"},
    {"upstreams[].user_agent", "none"},
    {"upstreams[].models", "[]"},
};

// Floats in their shortest exact form ("0.1" is the float nearest 0.1 and no
// other); everything else as the test rows print.
template <class T>
std::string shown(const T& value) {
  // to_chars with no format or precision writes the shortest text that reads back to the same
  // value, so 0.92 prints as "0.92" rather than a long expansion.
  if constexpr (std::is_floating_point_v<T>) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
  } else {
    std::ostringstream out;
    // Non-floats print as the row printer prints them, so lists and optionals match the rows'
    // form.
    lorvanta::testing::print_value(out, value);
    return out.str();
  }
}

// A record is any type with a RecordInfo description, whose fields walk can visit.
template <class T>
concept Record = requires {
  RecordInfo<T>::description;
};

// A list of records is a container whose value_type is itself a record, such as the upstream list.
template <class T>
concept ListOfRecords = requires {
  typename T::value_type;
}
&&Record<typename T::value_type>;

// Every key under `record`, in declaration order, nested records and the
// entries of lists of records included.
template <Record R>
void walk(R& record, const std::string& prefix, std::vector<std::pair<std::string, std::string>>& keys) {
  // fields hands each key and a reference to its value to the lambda. A nested record recurses
  // with a dotted prefix, so "server" and "bind" become "server.bind".
  RecordInfo<R>::fields(record, [&](std::string_view key, auto& value) {
    using T = std::decay_t<decltype(value)>;
    const std::string path = prefix + std::string(key);
    if constexpr (Record<T>) {
      walk(value, path + ".", keys);
    } else {
      // The list itself is recorded with its own default, such as "[]" for upstreams. A
      // default-built entry is then walked under "[].", so the entry keys are checked even while
      // the list is empty.
      keys.emplace_back(path, shown(value));
      if constexpr (ListOfRecords<T>) {
        typename T::value_type entry;
        walk(entry, path + "[].", keys);
      }
    }
  });
}

bool matches(std::string_view text, std::string_view row) {
  const std::size_t any = row.find("…");
  if (any == std::string_view::npos) return text == row;
  const std::string_view before = row.substr(0, any);
  const std::string_view after = row.substr(any + std::string_view("…").size());
  return text.size() >= before.size() + after.size() && text.starts_with(before) && text.ends_with(after);
}

// The check runs both ways: every key the walk finds needs a matching row, and every row must name
// a key the walk found.
TEST(Defaults, EveryKeyHasItsDefault) {
  Config config;
  std::vector<std::pair<std::string, std::string>> keys;
  walk(config, "", keys);
  std::set<std::string_view> used;
  for (const auto& [key, text] : keys) {
    const auto row =
        std::find_if(kDefaults.begin(), kDefaults.end(), [&](const auto& r) { return r.first == key; });
    if (row == kDefaults.end()) {
      ADD_FAILURE() << "no row for the key " << key << " (its default: " << text << ")";
      continue;
    }
    used.insert(row->first);
    EXPECT_TRUE(matches(text, row->second)) << key << " is " << text << ", the row says " << row->second;
  }
  // This catches rows left for keys that no longer exist in the record tables.
  for (const auto& [key, text] : kDefaults)
    EXPECT_TRUE(used.contains(key)) << "the row " << key << " names no key of the record tables";
}

struct SectionCase {
  const char* name;
  const char* yaml;
  bool confirmation_rm;  // whether require_confirmation_for holds "rm"
};

// Per the rows, an absent tool_execution section keeps the per-key default ["rm"]. A present one,
// even empty, null or holding only enabled, leaves require_confirmation_for empty.
TEST(Defaults, SectionDefaultAgainstPerKeyDefault) {
  const SectionCase cases[] = {
      {"document_only_start", "---\n", true},
      {"root_null", "~\n", true},
      {"other_sections_only", "server: {}\n", true},
      {"empty_value", "tool_execution:\n", false},
      {"empty_flow_mapping", "tool_execution: {}\n", false},
      {"only_enabled", "tool_execution: {enabled: false}\n", false},
      {"null_in_second_pass", "tool_execution: ~\n", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const Config config = read_ok(row.yaml);
    EXPECT_EQ(config.tool_execution.require_confirmation_for,
              row.confirmation_rm ? std::vector<std::string>{"rm"} : std::vector<std::string>{});
    // The expected config is the default with the list copied from what was read, so the
    // comparison checks that every other key kept its default. Only "only_enabled" also turns
    // enabled off.
    Config expected;
    expected.tool_execution.require_confirmation_for = config.tool_execution.require_confirmation_for;
    if (std::string_view(row.name) == "only_enabled") expected.tool_execution.enabled = false;
    EXPECT_EQ(config, expected);
  }
}

TEST(Defaults, PresentSectionKeepsUnnamedKeys) {
  // The aggregate follows declaration order: 20 files, 50 lines, the 3 hunks given, sizes on and
  // timestamps off, matching the default rows.
  const Config tc = read_ok("text_compression: {max_diff_hunks: 3}");
  EXPECT_EQ(tc.text_compression, (TextCompressionConfig{20, 50, 3, true, false}));

  const Config llm = read_ok("llm: {model: m}");
  LlmConfig expected;
  expected.model = "m";
  EXPECT_EQ(llm.llm, expected);

  // Setting only the threshold leaves the routing lists at their per-key defaults.
  const Config routing = read_ok("routing: {confidence_threshold: 0.5}");
  EXPECT_EQ(routing.routing.fast_local_intents, (std::vector<std::string>{"SHELL", "META"}));

  // An empty mapping, an empty value and a null all leave these sections exactly at their
  // defaults, unlike tool_execution.
  EXPECT_EQ(read_ok("server: {}\nllm:\nlogging: ~\n"), Config{});
}

TEST(Defaults, ShippedDefaultFileLoadsToExactlyTheDefaults) {
  // The macro gives the directory the shipped config folder is read from.
  const std::filesystem::path root = LORVANTA_TEST_SOURCE_DIR;
  auto config = Config::from_file(root / "config" / "default.yaml");
  // On failure, the error's debug string explains why the file did not load.
  ASSERT_TRUE(config.has_value()) << config.error().debug_string();
  EXPECT_EQ(*config, Config{});
}

}  // namespace
}  // namespace lorvanta::config
