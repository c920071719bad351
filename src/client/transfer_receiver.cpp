/*
 * Queues what the engine delivers for one transfer until the caller pulls it. Each on_ call
 * records its item and notifies the wakeup, while head() and next() wait on the wakeup until their
 * item exists. Body steps queue in arrival order. Once reached, the end or error stays at the
 * front.
 */
#include "client/transfer_receiver.hpp"

namespace lorvanta::client {

void TransferReceiver::on_head(AnswerHead head) {
  head_ = std::move(head);
  wakeup_.notify();
}

void TransferReceiver::on_chunk(std::string bytes) {
  steps_.emplace_back(net::BodyChunk{std::move(bytes)});
  wakeup_.notify();
}

void TransferReceiver::on_end() {
  finished_ = true;
  steps_.emplace_back(net::BodyEnd{});
  wakeup_.notify();
}

void TransferReceiver::on_failure(ClientError error) {
  finished_ = true;
  // A failure before any head is kept apart for head() to return; after the head, it becomes the
  // body's last step.
  if (!head_) {
    failed_before_head_ = std::move(error);
  } else {
    steps_.emplace_back(std::move(error));
  }
  wakeup_.notify();
}

boost::asio::awaitable<std::expected<AnswerHead, ClientError>> TransferReceiver::head() {
  while (!head_ && !failed_before_head_) co_await wakeup_.wait();
  // A head that arrived wins, even when a failure came after it.
  if (!head_) co_return std::unexpected(std::move(*failed_before_head_));
  co_return std::move(*head_);
}

boost::asio::awaitable<BodyStep> TransferReceiver::next() {
  while (steps_.empty()) co_await wakeup_.wait();
  co_return take_step();
}

std::optional<BodyStep> TransferReceiver::next_ready() {
  if (steps_.empty()) return std::nullopt;
  return take_step();
}

BodyStep TransferReceiver::take_step() {
  // Only chunks are popped.
  if (std::holds_alternative<net::BodyChunk>(steps_.front())) {
    BodyStep step = std::move(steps_.front());
    steps_.pop_front();
    return step;
  }
  // The end and the error stay, so a body pulled again repeats its last step.
  return steps_.front();
}

}  // namespace lorvanta::client
