/*
 * Builds the request pipeline from configuration. An LLM client is made from the llm section, then
 * the router, image, tool and text settings are copied out of the routing, image_pipeline,
 * tool_execution and text_compression sections. Pipeline::create passes on the client's AppError
 * and otherwise moves the client and the whole config into the pipeline.
 */
#include "server/pipeline.hpp"

namespace lorvanta::server {

std::expected<LlmClient, AppError> LlmClient::create(config::LlmConfig config) {
  return LlmClient(std::move(config));
}

std::expected<Pipeline, AppError> Pipeline::create(config::Config config) {
  // config.llm is passed by value, so the client gets its own copy; config itself is moved away in
  // the next step.
  auto llm = LlmClient::create(config.llm);
  if (!llm) return std::unexpected(std::move(llm.error()));
  return Pipeline(std::move(config), std::move(*llm));
}

Pipeline::Pipeline(config::Config config, LlmClient llm) : config_(std::move(config)), llm_(std::move(llm)) {
  // Reads config_, the member, because the config parameter was moved from in the initialiser
  // list.
  const config::RoutingConfig& routing = config_.routing;
  // These brace lists are positional, so their order must follow the member order of each settings
  // type.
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

}  // namespace lorvanta::server
