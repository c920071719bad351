/*
 * Lists, for each configuration record, its YAML key names paired with references to the members
 * they fill, plus the type description that read errors print. ConfigReader calls fields with a
 * visitor that compares each name to a document key, so a name here must match the file exactly,
 * and a member left out is silently never read. Each member type listed must have a read overload:
 * strings, optional strings, unsigned integers, floats, bools, vectors or another record.
 */
#pragma once
// The keys of every record of the configuration, in declaration order, and
// the description that type errors give for each record.

#include <string_view>

#include "config/config.hpp"

namespace lorvanta::config {

// Only declared; a type without a specialization does not satisfy the reader's Record concept and
// so cannot be read as a mapping.
template <class T>
struct RecordInfo;

template <>
struct RecordInfo<Config> {
  // Appears in type errors, as in "invalid type: ..., expected struct Config", when the root is
  // not a mapping.
  static constexpr std::string_view description = "struct Config";
  template <class F>
  static void fields(Config& c, F&& f) {
    // The order of calls only decides which field is compared first; with unique names it does not
    // change what is read.
    f("server", c.server);
    f("llm", c.llm);
    f("routing", c.routing);
    f("text_compression", c.text_compression);
    f("image_pipeline", c.image_pipeline);
    // A present section is read from T{}, so section_default applies only when this key is absent.
    f("tool_execution", c.tool_execution);
    f("cache", c.cache);
    f("logging", c.logging);
    // Each item is read as an UpstreamConfig record, so each must carry name and url.
    f("upstreams", c.upstreams);
  }
};

template <>
struct RecordInfo<ServerConfig> {
  static constexpr std::string_view description = "struct ServerConfig";
  template <class F>
  static void fields(ServerConfig& c, F&& f) {
    f("bind", c.bind);
    f("upstream_url", c.upstream_url);
    f("upstream_timeout_secs", c.upstream_timeout_secs);
    f("sanitize_tools", c.sanitize_tools);
  }
};

template <>
struct RecordInfo<LlmConfig> {
  static constexpr std::string_view description = "struct LlmConfig";
  template <class F>
  static void fields(LlmConfig& c, F&& f) {
    f("endpoint", c.endpoint);
    f("model", c.model);
    f("max_context", c.max_context);
    f("temperature", c.temperature);
    f("top_p", c.top_p);
    f("top_k", c.top_k);
    f("repeat_penalty", c.repeat_penalty);
    f("timeout_secs", c.timeout_secs);
  }
};

template <>
struct RecordInfo<RoutingConfig> {
  static constexpr std::string_view description = "struct RoutingConfig";
  template <class F>
  static void fields(RoutingConfig& c, F&& f) {
    f("local_only_intents", c.local_only_intents);
    f("remote_only_intents", c.remote_only_intents);
    f("fast_local_intents", c.fast_local_intents);
    f("confidence_threshold", c.confidence_threshold);
    f("uncertain_fallback_to_remote", c.uncertain_fallback_to_remote);
  }
};

template <>
struct RecordInfo<TextCompressionConfig> {
  static constexpr std::string_view description = "struct TextCompressionConfig";
  template <class F>
  static void fields(TextCompressionConfig& c, F&& f) {
    f("max_files_in_listing", c.max_files_in_listing);
    f("max_lines_per_file", c.max_lines_per_file);
    f("max_diff_hunks", c.max_diff_hunks);
    f("include_file_sizes", c.include_file_sizes);
    f("include_timestamps", c.include_timestamps);
  }
};

template <>
struct RecordInfo<ImagePipelineConfig> {
  static constexpr std::string_view description = "struct ImagePipelineConfig";
  template <class F>
  static void fields(ImagePipelineConfig& c, F&& f) {
    f("enabled", c.enabled);
    f("max_dimension", c.max_dimension);
    // Values above 255 are rejected by the u8 reader rather than truncated.
    f("jpeg_quality", c.jpeg_quality);
    f("strip_metadata", c.strip_metadata);
    f("ocr_engine", c.ocr_engine);
    f("ocr_fallback_threshold", c.ocr_fallback_threshold);
    f("vision_caption_max_tokens", c.vision_caption_max_tokens);
    f("drop_decorative", c.drop_decorative);
    f("allowed_extensions", c.allowed_extensions);
    f("ignored_directories", c.ignored_directories);
  }
};

template <>
struct RecordInfo<ToolExecutionConfig> {
  static constexpr std::string_view description = "struct ToolExecutionConfig";
  template <class F>
  static void fields(ToolExecutionConfig& c, F&& f) {
    f("enabled", c.enabled);
    f("allowed_commands", c.allowed_commands);
    f("command_timeout_sec", c.command_timeout_sec);
    f("max_output_bytes", c.max_output_bytes);
    f("require_confirmation_for", c.require_confirmation_for);
  }
};

template <>
struct RecordInfo<CacheConfig> {
  static constexpr std::string_view description = "struct CacheConfig";
  template <class F>
  static void fields(CacheConfig& c, F&& f) {
    f("enabled", c.enabled);
    f("ttl_minutes", c.ttl_minutes);
    f("similarity_threshold", c.similarity_threshold);
    f("image_hash_cache", c.image_hash_cache);
    f("cache_dir", c.cache_dir);
  }
};

template <>
struct RecordInfo<LoggingConfig> {
  static constexpr std::string_view description = "struct LoggingConfig";
  template <class F>
  static void fields(LoggingConfig& c, F&& f) {
    f("level", c.level);
    f("format", c.format);
    // A null value clears the option; an absent key leaves it empty by default.
    f("file", c.file);
    f("include_request_id", c.include_request_id);
  }
};

template <>
struct RecordInfo<UpstreamConfig> {
  static constexpr std::string_view description = "struct UpstreamConfig";
  template <class F>
  static void fields(UpstreamConfig& c, F&& f) {
    // The reader checks for these two keys by these literal names, so renaming either one here
    // also means changing that check in ConfigReader.
    f("name", c.name);
    f("url", c.url);
    f("api_key", c.api_key);
    f("user_agent", c.user_agent);
    f("models", c.models);
  }
};

}  // namespace lorvanta::config
