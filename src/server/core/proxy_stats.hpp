#pragma once
// In-memory request and token counters of the proxy, kept for the life of the
// process. A plain record: the application state guards it with a read-write
// lock, and every function here is one update made under the write lock.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lorvanta::core {

struct ModelStats {
  std::uint64_t requests = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t stream_requests = 0;

  // The usage of one answer or one usage line of a stream.
  void add_usage(std::uint64_t prompt, std::uint64_t completion) noexcept {
    input_tokens += prompt;
    output_tokens += completion;
  }

  friend bool operator==(const ModelStats&, const ModelStats&) = default;
};

// Model names hashed as views, so that finding an existing entry builds no string.
struct ModelNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};

// Every addition wraps on overflow; nothing is ever decreased.
struct ProxyStats {
  // Model names compared byte for byte.
  std::unordered_map<std::string, ModelStats, ModelNameHash, std::equal_to<>> per_model;

  std::uint64_t local_requests = 0;                // never increased
  std::uint64_t local_input_tokens_estimated = 0;  // never increased
  std::uint64_t remote_requests = 0;
  std::uint64_t remote_input_tokens = 0;
  std::uint64_t remote_output_tokens = 0;
  std::uint64_t remote_stream_requests = 0;
  std::uint64_t remote_stream_input_tokens = 0;
  std::uint64_t remote_stream_output_tokens = 0;
  std::uint64_t remote_bypass_requests = 0;
  std::uint64_t remote_stream_mid_errors = 0;
  std::uint64_t llm_stream_requests = 0;
  std::uint64_t llm_stream_input_tokens = 0;
  std::uint64_t llm_stream_output_tokens = 0;
  std::uint64_t llm_requests = 0;
  std::uint64_t llm_input_tokens = 0;
  std::uint64_t llm_output_tokens = 0;

  // A local non-streamed answer whose body was JSON.
  void record_llm_completion(std::string_view model, std::uint64_t prompt, std::uint64_t completion);
  // A bypassed request whose answer was read (its tokens: add_bypass_usage).
  void record_bypass(std::string_view model);
  // A routed remote non-streamed answer whose body was JSON.
  void record_remote_completion(std::string_view model, std::uint64_t prompt, std::uint64_t completion);
  // A remote stream about to be sent (the client's model).
  void record_remote_stream(std::string_view model);
  // A local stream about to be sent (the local model).
  void record_llm_stream(std::string_view model);

  // The tokens of a bypassed answer, after record_bypass: the remote token
  // counters and the model's tokens; remote_requests stays as it is.
  void add_bypass_usage(std::string_view model, std::uint64_t prompt, std::uint64_t completion);
  // One qualifying usage line of a relayed stream: the local or the remote
  // stream token counters, then the model's tokens.
  void add_stream_usage(std::string_view model, bool is_local, std::uint64_t prompt,
                        std::uint64_t completion);
  // A relayed stream whose upstream body failed, local streams included.
  void record_stream_mid_error();

  // The entry of a model, created zeroed when missing.
  ModelStats& model_entry(std::string_view model);
};

}  // namespace lorvanta::core
