// Section defaults against per-key defaults, and the shipped default file.
#include <gtest/gtest.h>

#include <filesystem>

#include "yaml_test_support.hpp"

namespace lorvanta::config {
namespace {

using testing::read_ok;

TEST(Defaults, EveryKeyHasItsDefault) {
  const Config c;
  EXPECT_EQ(c.server.bind, "127.0.0.1:8080");
  EXPECT_TRUE(c.server.upstream_url.starts_with("https://"));
  EXPECT_TRUE(c.server.upstream_url.ends_with("/v1"));
  EXPECT_EQ(c.server.upstream_timeout_secs, 120u);
  EXPECT_FALSE(c.server.sanitize_tools);
  EXPECT_EQ(c.llm.endpoint, "http://localhost:8081/v1/chat/completions");
  EXPECT_EQ(c.llm.model, "qwen2-vl-7b-instruct-q4_k_m");
  EXPECT_EQ(c.llm.max_context, 8192u);
  EXPECT_EQ(static_cast<double>(c.llm.temperature), 0.100000001490116119384765625);
  EXPECT_EQ(static_cast<double>(c.llm.top_p), 0.89999997615814208984375);
  EXPECT_EQ(c.llm.top_k, 40u);
  EXPECT_EQ(static_cast<double>(c.llm.repeat_penalty), 1.10000002384185791015625);
  EXPECT_EQ(c.llm.timeout_secs, 30u);
  EXPECT_EQ(c.routing.fast_local_intents, (std::vector<std::string>{"SHELL", "META"}));
  EXPECT_EQ(static_cast<double>(c.routing.confidence_threshold), 0.800000011920928955078125);
  EXPECT_TRUE(c.routing.uncertain_fallback_to_remote);
  EXPECT_EQ(c.text_compression.max_files_in_listing, 20u);
  EXPECT_EQ(c.text_compression.max_lines_per_file, 50u);
  EXPECT_EQ(c.text_compression.max_diff_hunks, 10u);
  EXPECT_TRUE(c.text_compression.include_file_sizes);
  EXPECT_FALSE(c.text_compression.include_timestamps);
  EXPECT_EQ(c.image_pipeline.max_dimension, 1024u);
  EXPECT_EQ(c.image_pipeline.jpeg_quality, 75u);
  EXPECT_EQ(c.image_pipeline.ocr_engine, "tesseract");
  EXPECT_EQ(static_cast<double>(c.image_pipeline.ocr_fallback_threshold), 0.300000011920928955078125);
  EXPECT_EQ(c.image_pipeline.vision_caption_max_tokens, 128u);
  EXPECT_EQ(c.image_pipeline.allowed_extensions.front(), ".png");
  EXPECT_EQ(c.image_pipeline.allowed_extensions.back(), ".bmp");
  EXPECT_EQ(c.image_pipeline.ignored_directories.front(), "assets");
  EXPECT_EQ(c.image_pipeline.ignored_directories.back(), "public");
  EXPECT_EQ(c.tool_execution.allowed_commands.front(), "ls");
  EXPECT_EQ(c.tool_execution.allowed_commands.back(), "npm");
  EXPECT_EQ(c.tool_execution.allowed_commands.size(), 11u);
  EXPECT_EQ(c.tool_execution.command_timeout_sec, 30u);
  EXPECT_EQ(c.tool_execution.max_output_bytes, 65536u);
  EXPECT_EQ(c.tool_execution.require_confirmation_for, std::vector<std::string>{"rm"});
  EXPECT_EQ(c.cache.ttl_minutes, 60u);
  EXPECT_EQ(static_cast<double>(c.cache.similarity_threshold), 0.920000016689300537109375);
  EXPECT_EQ(c.cache.cache_dir, ".cache/lorvanta");
  EXPECT_EQ(c.logging.level, "info");
  EXPECT_EQ(c.logging.format, "pretty");
  EXPECT_FALSE(c.logging.file);
  EXPECT_TRUE(c.logging.include_request_id);
  EXPECT_TRUE(c.upstreams.empty());
}

struct SectionCase {
  const char* name;
  const char* yaml;
  bool confirmation_rm;  // whether require_confirmation_for holds "rm"
};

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
    Config expected;
    expected.tool_execution.require_confirmation_for = config.tool_execution.require_confirmation_for;
    if (std::string_view(row.name) == "only_enabled") expected.tool_execution.enabled = false;
    EXPECT_EQ(config, expected);
  }
}

TEST(Defaults, PresentSectionKeepsUnnamedKeys) {
  const Config tc = read_ok("text_compression: {max_diff_hunks: 3}");
  EXPECT_EQ(tc.text_compression, (TextCompressionConfig{20, 50, 3, true, false}));

  const Config llm = read_ok("llm: {model: m}");
  LlmConfig expected;
  expected.model = "m";
  EXPECT_EQ(llm.llm, expected);

  const Config routing = read_ok("routing: {confidence_threshold: 0.5}");
  EXPECT_EQ(routing.routing.fast_local_intents, (std::vector<std::string>{"SHELL", "META"}));

  EXPECT_EQ(read_ok("server: {}\nllm:\nlogging: ~\n"), Config{});
}

TEST(Defaults, ShippedDefaultFileLoadsToExactlyTheDefaults) {
  const std::filesystem::path root = LORVANTA_TEST_SOURCE_DIR;
  auto config = Config::from_file(root / "config" / "default.yaml");
  ASSERT_TRUE(config.has_value()) << config.error().debug_string();
  EXPECT_EQ(*config, Config{});
}

}  // namespace
}  // namespace lorvanta::config
