/*
 * Each record_ call counts one request both globally and in the model's entry. The add_ calls fold
 * token usage into the global totals and the model's totals. Every update goes through
 * model_entry, so the first mention of a model creates its zeroed entry.
 */
#include "server/core/proxy_stats.hpp"

namespace lorvanta::core {

ModelStats& ProxyStats::model_entry(std::string_view model) {
  // The lookup by view builds no string, so a std::string is made only for a model seen for the
  // first time, which try_emplace then inserts zeroed.
  if (auto found = per_model.find(model); found != per_model.end()) return found->second;
  return per_model.try_emplace(std::string(model)).first->second;
}

void ProxyStats::record_llm_completion(std::string_view model, std::uint64_t prompt,
                                       std::uint64_t completion) {
  llm_requests += 1;
  llm_input_tokens += prompt;
  llm_output_tokens += completion;
  ModelStats& entry = model_entry(model);
  entry.requests += 1;
  entry.add_usage(prompt, completion);
}

// Only the request is counted here; add_bypass_usage later adds the tokens to the remote totals
// without raising remote_requests.
void ProxyStats::record_bypass(std::string_view model) {
  remote_bypass_requests += 1;
  model_entry(model).requests += 1;
}

void ProxyStats::record_remote_completion(std::string_view model, std::uint64_t prompt,
                                          std::uint64_t completion) {
  remote_requests += 1;
  remote_input_tokens += prompt;
  remote_output_tokens += completion;
  ModelStats& entry = model_entry(model);
  entry.requests += 1;
  entry.add_usage(prompt, completion);
}

// Only the stream count rises here; the stream's tokens arrive line by line through
// add_stream_usage.
void ProxyStats::record_remote_stream(std::string_view model) {
  remote_stream_requests += 1;
  model_entry(model).stream_requests += 1;
}

void ProxyStats::record_llm_stream(std::string_view model) {
  llm_stream_requests += 1;
  model_entry(model).stream_requests += 1;
}

void ProxyStats::add_bypass_usage(std::string_view model, std::uint64_t prompt, std::uint64_t completion) {
  remote_input_tokens += prompt;
  remote_output_tokens += completion;
  model_entry(model).add_usage(prompt, completion);
}

void ProxyStats::add_stream_usage(std::string_view model, bool is_local, std::uint64_t prompt,
                                  std::uint64_t completion) {
  // is_local picks which pair of stream counters gets the tokens, and the model gets them either
  // way: a local line of 10 and 5 adds 10 and 5 to llm_stream_input_tokens and
  // llm_stream_output_tokens and to the model.
  if (is_local) {
    llm_stream_input_tokens += prompt;
    llm_stream_output_tokens += completion;
  } else {
    remote_stream_input_tokens += prompt;
    remote_stream_output_tokens += completion;
  }
  model_entry(model).add_usage(prompt, completion);
}

void ProxyStats::record_stream_mid_error() { remote_stream_mid_errors += 1; }

}  // namespace lorvanta::core
