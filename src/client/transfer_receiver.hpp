#pragma once
// The caller's side of one transfer: what has arrived from the engine (the head,
// body chunks, the end or the failure), kept on the caller's thread until pulled.
// The engine hands each item over on that thread; a waiting coroutine is woken
// through a timer, never resumed inline.

#include <boost/asio/awaitable.hpp>
#include <deque>
#include <expected>
#include <optional>

#include "client/http_client.hpp"
#include "net/wakeup.hpp"

namespace lorvanta::client {

struct AnswerHead {
  unsigned status = 0;
  net::HeaderList headers;
};

class TransferReceiver {
 public:
  explicit TransferReceiver(const boost::asio::any_io_executor& executor) : wakeup_(executor) {}

  // From the engine, on the caller's thread; none of them resumes a waiter inline.
  void on_head(AnswerHead head);
  void on_chunk(std::string bytes);
  void on_end();
  void on_failure(ClientError error);

  // The final head, or the failure that came before it.
  boost::asio::awaitable<std::expected<AnswerHead, ClientError>> head();
  // The next body step; a chunk taken out has been consumed.
  boost::asio::awaitable<BodyStep> next();
  // The next body step if one has arrived, without waiting; as next() otherwise.
  std::optional<BodyStep> next_ready();

  // The end or a failure has arrived: the engine holds nothing more of the transfer.
  bool finished() const noexcept { return finished_; }

 private:
  BodyStep take_step();

  net::Wakeup wakeup_;
  std::optional<AnswerHead> head_;
  std::optional<ClientError> failed_before_head_;
  std::deque<BodyStep> steps_;
  bool finished_ = false;
};

}  // namespace lorvanta::client
