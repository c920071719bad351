/*
 * Builds the JSON body of the statistics endpoint. get_stats reads the processed-request count
 * from its own guarded cell. It then builds the whole report inside a single read of the
 * statistics, so all counters in one report come from the same read. stats_report combines those
 * counters with a few configuration settings. Url values pass through url_for_display so that user
 * information in configured urls is not echoed, and the per-model and per-upstream entries come
 * from the two helpers.
 */
#include "server/stats_report.hpp"

#include "server/core/json_answer.hpp"
#include "text/url_display.hpp"

namespace lorvanta::server {

using nlohmann::json;

json model_stats_json(const core::ModelStats& stats) {
  // total_tokens is derived here as input plus output tokens rather than stored as a counter.
  return {{"input_tokens", stats.input_tokens},
          {"output_tokens", stats.output_tokens},
          {"requests", stats.requests},
          {"stream_requests", stats.stream_requests},
          {"total_tokens", stats.input_tokens + stats.output_tokens}};
}

json upstreams_json(const config::UpstreamConfig& upstream) {
  // Only whether an API key is configured is reported, never the key itself. A missing user agent
  // becomes JSON null rather than a missing key.
  return {{"has_api_key", upstream.api_key.has_value()},
          {"models", upstream.models},
          {"name", upstream.name},
          {"url", text::url_for_display(upstream.url)},
          {"user_agent", upstream.user_agent ? json(*upstream.user_agent) : json(nullptr)}};
}

json stats_report(const core::ProxyStats& s, std::uint64_t requests_processed, const config::Config& config) {
  json per_model = json::object();
  for (const auto& [name, model] : s.per_model) per_model[name] = model_stats_json(model);

  // Starting from json::array() makes a configuration with no upstreams report [] instead of null.
  json upstreams = json::array();
  for (const config::UpstreamConfig& upstream : config.upstreams)
    upstreams.push_back(upstreams_json(upstream));

  // Remote totals add the plain and streamed counters: 100 plain and 40 streamed input tokens give
  // total_input_tokens 140.
  const std::uint64_t remote_in = s.remote_input_tokens + s.remote_stream_input_tokens;
  const std::uint64_t remote_out = s.remote_output_tokens + s.remote_stream_output_tokens;
  // The llm total_tokens sums all four llm counters, streamed ones included, whereas local gives
  // only an estimate of input tokens.
  return {
      {"image_pipeline_enabled", config.image_pipeline.enabled},
      {"llm",
       {{"input_tokens", s.llm_input_tokens},
        {"output_tokens", s.llm_output_tokens},
        {"requests", s.llm_requests},
        {"stream_input_tokens", s.llm_stream_input_tokens},
        {"stream_output_tokens", s.llm_stream_output_tokens},
        {"stream_requests", s.llm_stream_requests},
        {"total_tokens",
         s.llm_input_tokens + s.llm_output_tokens + s.llm_stream_input_tokens + s.llm_stream_output_tokens}}},
      {"local", {{"input_tokens_estimated", s.local_input_tokens_estimated}, {"requests", s.local_requests}}},
      {"local_llm", text::url_for_display(config.llm.endpoint)},
      {"per_model", std::move(per_model)},
      {"remote",
       {{"bypass_requests", s.remote_bypass_requests},
        {"input_tokens", s.remote_input_tokens},
        {"output_tokens", s.remote_output_tokens},
        {"requests", s.remote_requests},
        {"stream_input_tokens", s.remote_stream_input_tokens},
        {"stream_mid_errors", s.remote_stream_mid_errors},
        {"stream_output_tokens", s.remote_stream_output_tokens},
        {"stream_requests", s.remote_stream_requests},
        {"total_input_tokens", remote_in},
        {"total_output_tokens", remote_out},
        {"total_tokens", remote_in + remote_out}}},
      {"requests_processed", requests_processed},
      {"tool_execution_enabled", config.tool_execution.enabled},
      {"upstream", text::url_for_display(config.server.upstream_url)},
      {"upstreams", std::move(upstreams)},
  };
}

http::Response get_stats(const core::AppState& state) {
  // The count is read under its own lock before the statistics are read, so it need not match the
  // statistics snapshot exactly.
  const std::uint64_t requests = state.requests_processed->read([](std::uint64_t n) { return n; });
  json report = state.stats->read(
      [&](const core::ProxyStats& stats) { return stats_report(stats, requests, state.config); });
  return core::json_answer(report);
}

}  // namespace lorvanta::server
