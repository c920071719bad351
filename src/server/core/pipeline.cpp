/*
 * Builds the LLM client and the pipeline from configuration, reporting failures as AppError values
 * rather than throwing. The pipeline constructor copies the routing, image, tool-execution and
 * text settings from its stored config into its parts' settings.
 */
#include "server/core/pipeline.hpp"

#include "client/curl_http_client.hpp"

namespace lorvanta::core {

std::expected<LlmClient, AppError> LlmClient::create(config::LlmConfig config, WorkerContexts workers) {
  auto client = client::make_timeout_only_client(config.timeout_secs, std::move(workers));
  // A client construction error becomes a ConfigError validation error, wrapped as the Config
  // kind, which answers with status 500.
  if (!client)
    return std::unexpected(AppError::config_error(config::ConfigError::validation(client.error())));
  return LlmClient(std::move(config), std::move(*client));
}

std::expected<Pipeline, AppError> Pipeline::create(config::Config config, WorkerContexts workers) {
  // workers is copied here and moved into the pipeline afterwards, so both the LLM client and the
  // pipeline hold the contexts.
  auto llm = LlmClient::create(config.llm, workers);
  if (!llm) return std::unexpected(std::move(llm.error()));
  return Pipeline(std::move(config), std::move(*llm), std::move(workers));
}

Pipeline::Pipeline(config::Config config, LlmClient llm, WorkerContexts workers)
    : config_(std::move(config)), llm_(std::move(llm)), workers_(std::move(workers)) {
  // Reads from config_, not config, because the parameter has already been moved into the member.
  const config::RoutingConfig& routing = config_.routing;
  router_ = {routing.local_only_intents, routing.remote_only_intents, routing.fast_local_intents,
             routing.confidence_threshold, routing.uncertain_fallback_to_remote};
  const config::ImagePipelineConfig& image = config_.image_pipeline;
  image_ = {image.ocr_engine,    image.allowed_extensions,     image.ignored_directories,
            image.max_dimension, image.ocr_fallback_threshold, image.vision_caption_max_tokens,
            image.enabled,       image.strip_metadata,         image.drop_decorative,
            image.jpeg_quality};
  const config::ToolExecutionConfig& tools = config_.tool_execution;
  tools_ = {tools.allowed_commands, tools.require_confirmation_for, tools.command_timeout_sec,
            tools.max_output_bytes, tools.enabled};
  text_ = {config_.text_compression};
}

}  // namespace lorvanta::core
