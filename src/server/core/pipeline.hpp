#pragma once
// The request pipeline: a copy of the configuration with the local LLM client
// and copies of the routing, image, tool and text-compression settings. Built
// whenever the state is built or copied; no handler consults it.

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "client/http_client.hpp"
#include "config/config.hpp"
#include "server/core/app_error.hpp"

namespace lorvanta::core {

// The worker contexts that outgoing HTTP clients run on.
using WorkerContexts = std::vector<boost::asio::io_context*>;

class LlmClient {
 public:
  // Builds its own HTTP client with only the whole-exchange limit llm.timeout_secs.
  static std::expected<LlmClient, AppError> create(config::LlmConfig config, WorkerContexts workers);

  const config::LlmConfig& config() const noexcept { return config_; }
  // Never used to send: the local LLM is called through the shared client.
  const std::shared_ptr<client::HttpClient>& client() const noexcept { return client_; }

 private:
  LlmClient(config::LlmConfig config, std::shared_ptr<client::HttpClient> client)
      : config_(std::move(config)), client_(std::move(client)) {}

  config::LlmConfig config_;
  std::shared_ptr<client::HttpClient> client_;
};

struct IntentRouter {
  std::vector<std::string> local_only_intents;
  std::vector<std::string> remote_only_intents;
  std::vector<std::string> fast_local_intents;
  float confidence_threshold = 0;
  bool uncertain_fallback_to_remote = false;
};

struct ImageProcessor {
  std::string ocr_engine;
  std::vector<std::string> allowed_extensions;
  std::vector<std::string> ignored_directories;
  std::uint32_t max_dimension = 0;
  float ocr_fallback_threshold = 0;
  std::uint32_t vision_caption_max_tokens = 0;
  bool enabled = false;
  bool strip_metadata = false;
  bool drop_decorative = false;
  std::uint8_t jpeg_quality = 0;
};

struct ToolExecutor {
  std::vector<std::string> allowed_commands;
  std::vector<std::string> require_confirmation_for;
  std::uint64_t command_timeout_sec = 0;
  std::uint64_t max_output_bytes = 0;
  bool enabled = false;
};

struct TextCompressor {
  config::TextCompressionConfig settings;
};

class Pipeline {
 public:
  static std::expected<Pipeline, AppError> create(config::Config config, WorkerContexts workers);

  const config::Config& config() const noexcept { return config_; }
  const LlmClient& llm() const noexcept { return llm_; }
  const IntentRouter& router() const noexcept { return router_; }
  const ImageProcessor& image() const noexcept { return image_; }
  const ToolExecutor& tools() const noexcept { return tools_; }
  const TextCompressor& text() const noexcept { return text_; }
  // The contexts its clients run on, for building a pipeline like it.
  const WorkerContexts& workers() const noexcept { return workers_; }

 private:
  Pipeline(config::Config config, LlmClient llm, WorkerContexts workers);

  config::Config config_;
  LlmClient llm_;
  IntentRouter router_;
  ImageProcessor image_;
  ToolExecutor tools_;
  TextCompressor text_;
  WorkerContexts workers_;
};

}  // namespace lorvanta::core
