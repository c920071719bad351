#include "server/chat_completions.hpp"

#include "server/json_answer.hpp"

namespace lorvanta::server {

boost::asio::awaitable<http::Response> chat_completions(std::shared_ptr<const AppState> state,
                                                        http::HeaderList headers,
                                                        model::ChatCompletionRequest request) {
  // Routing to the local LLM or an upstream is not built yet.
  (void)state;
  (void)headers;
  (void)request;
  co_return plain_text_answer(501, "Chat completions are not served yet");
}

}  // namespace lorvanta::server
