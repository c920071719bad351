#pragma once
// The configuration record of the service: nine sections read from one YAML
// file, each key with its default. Read-only once loaded; copies are deep.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_error.hpp"
#include "config/yaml_error.hpp"

namespace lorvanta::config {

// Built-in base URL of the remote upstream (a build setting).
std::string default_upstream_url();

std::vector<std::string> default_fast_local_intents();
std::vector<std::string> default_allowed_extensions();
std::vector<std::string> default_ignored_directories();
std::vector<std::string> default_allowed_commands();
std::string default_ocr_engine();
std::string default_cache_dir();

struct ServerConfig {
  std::string bind = "127.0.0.1:8080";
  std::string upstream_url = default_upstream_url();
  std::uint64_t upstream_timeout_secs = 120;
  bool sanitize_tools = false;
  friend bool operator==(const ServerConfig&, const ServerConfig&) = default;
};

struct LlmConfig {
  std::string endpoint = "http://localhost:8081/v1/chat/completions";
  std::string model = "qwen2-vl-7b-instruct-q4_k_m";
  std::uint64_t max_context = 8192;
  float temperature = 0.1f;
  float top_p = 0.9f;
  std::uint32_t top_k = 40;
  float repeat_penalty = 1.1f;
  std::uint64_t timeout_secs = 30;
  friend bool operator==(const LlmConfig&, const LlmConfig&) = default;
};

struct RoutingConfig {
  std::vector<std::string> local_only_intents;
  std::vector<std::string> remote_only_intents;
  std::vector<std::string> fast_local_intents = default_fast_local_intents();
  float confidence_threshold = 0.8f;
  bool uncertain_fallback_to_remote = true;
  friend bool operator==(const RoutingConfig&, const RoutingConfig&) = default;
};

struct TextCompressionConfig {
  std::uint64_t max_files_in_listing = 20;
  std::uint64_t max_lines_per_file = 50;
  std::uint64_t max_diff_hunks = 10;
  bool include_file_sizes = true;
  bool include_timestamps = false;
  friend bool operator==(const TextCompressionConfig&, const TextCompressionConfig&) = default;
};

struct ImagePipelineConfig {
  bool enabled = true;
  std::uint32_t max_dimension = 1024;
  std::uint8_t jpeg_quality = 75;
  bool strip_metadata = true;
  std::string ocr_engine = default_ocr_engine();
  float ocr_fallback_threshold = 0.3f;
  std::uint32_t vision_caption_max_tokens = 128;
  bool drop_decorative = true;
  std::vector<std::string> allowed_extensions = default_allowed_extensions();
  std::vector<std::string> ignored_directories = default_ignored_directories();
  friend bool operator==(const ImagePipelineConfig&, const ImagePipelineConfig&) = default;
};

// The member initializers are the per-key defaults; an absent section takes
// section_default(), which differs in require_confirmation_for.
struct ToolExecutionConfig {
  bool enabled = true;
  std::vector<std::string> allowed_commands = default_allowed_commands();
  std::uint64_t command_timeout_sec = 30;
  std::uint64_t max_output_bytes = 65536;
  std::vector<std::string> require_confirmation_for;

  static ToolExecutionConfig section_default();
  friend bool operator==(const ToolExecutionConfig&, const ToolExecutionConfig&) = default;
};

struct CacheConfig {
  bool enabled = true;
  std::uint64_t ttl_minutes = 60;
  float similarity_threshold = 0.92f;
  bool image_hash_cache = true;
  std::string cache_dir = default_cache_dir();
  friend bool operator==(const CacheConfig&, const CacheConfig&) = default;
};

struct LoggingConfig {
  std::string level = "info";
  std::string format = "pretty";
  std::optional<std::string> file;
  bool include_request_id = true;
  friend bool operator==(const LoggingConfig&, const LoggingConfig&) = default;
};

// One remote upstream; `name` and `url` are required in the file.
struct UpstreamConfig {
  std::string name;
  std::string url;
  std::optional<std::string> api_key;
  std::optional<std::string> user_agent;
  std::vector<std::string> models;
  friend bool operator==(const UpstreamConfig&, const UpstreamConfig&) = default;
};

// The upstream chosen for a model name.
struct UpstreamTarget {
  std::string url;
  std::optional<std::string> api_key;
  std::optional<std::string> user_agent;
  friend bool operator==(const UpstreamTarget&, const UpstreamTarget&) = default;
};

struct Config {
  ServerConfig server;
  LlmConfig llm;
  RoutingConfig routing;
  TextCompressionConfig text_compression;
  ImagePipelineConfig image_pipeline;
  ToolExecutionConfig tool_execution = ToolExecutionConfig::section_default();
  CacheConfig cache;
  LoggingConfig logging;
  std::vector<UpstreamConfig> upstreams;

  // Finds the file (the given path, then config/default.yaml, then the per-user
  // config.yaml), then reads and validates it.
  static std::expected<Config, ConfigError> load(const std::filesystem::path& path);
  // Reads, parses and validates one file.
  static std::expected<Config, ConfigError> from_file(const std::filesystem::path& path);
  // Parses the whole text of a configuration file; no validation.
  static std::expected<Config, YamlError> from_yaml_str(std::string_view text);

  // A deep copy; the record owns all its texts and lists, so this is the copy constructor.
  Config clone() const { return *this; }

  // The first upstream listing `model` exactly, else server.upstream_url.
  UpstreamTarget upstream_for_model(std::string_view model) const;

  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace lorvanta::config
