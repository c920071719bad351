#pragma once
// How an engine reaches the caller of a transfer: each item is handed to the
// caller's receiver on the caller's thread, in the order sent. On the caller's
// own thread it is handed over at once (the receiver only records it and wakes
// its waiter through the event loop); for another thread the items are gathered
// and posted together when the engine has finished handling an event.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <functional>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "client/transfer_receiver.hpp"

namespace lorvanta::client {

struct FlowControl;
// Called on the engine's thread when a transfer has found its caller `delivered -
// consumed` chunks behind, at the mark, before it marks itself paused: a test lets
// the caller pull there, the interleaving the transfer's second look is for.
using PauseProbe = std::function<void(const FlowControl& flow, std::uint64_t delivered)>;

// Back-pressure shared by the two sides: the caller counts the chunks and bytes it
// pulled; the engine marks a transfer paused, and whoever clears the mark resumes it.
struct FlowControl {
  std::atomic<std::uint64_t> consumed{0};
  std::atomic<std::uint64_t> consumed_bytes{0};
  std::atomic<bool> paused{false};
  // Null but in tests.
  std::shared_ptr<const PauseProbe> probe;
};

class CallerLink {
 public:
  struct End {};
  using Item = std::variant<AnswerHead, std::string, End, ClientError>;

  // `home` is the context of the engine that will run the transfer.
  CallerLink(boost::asio::any_io_executor executor, std::weak_ptr<TransferReceiver> receiver,
             const boost::asio::io_context& home)
      : executor_(std::move(executor)), receiver_(std::move(receiver)) {
    const auto* own = executor_.target<boost::asio::io_context::executor_type>();
    same_thread_ = own != nullptr && &own->context() == &home;
  }

  // True when items wait to be posted.
  bool send(Item item) {
    if (same_thread_) {
      if (auto receiver = receiver_.lock()) hand(*receiver, std::move(item));
      return false;
    }
    pending_.push_back(std::move(item));
    return pending_.size() == 1;
  }

  void flush() {
    if (pending_.empty()) return;
    boost::asio::post(executor_, [receiver = receiver_, items = std::move(pending_)]() mutable {
      if (auto r = receiver.lock())
        for (Item& item : items) hand(*r, std::move(item));
    });
    pending_.clear();
  }

 private:
  static void hand(TransferReceiver& receiver, Item&& item) {
    if (auto* head = std::get_if<AnswerHead>(&item)) {
      receiver.on_head(std::move(*head));
    } else if (auto* chunk = std::get_if<std::string>(&item)) {
      receiver.on_chunk(std::move(*chunk));
    } else if (auto* error = std::get_if<ClientError>(&item)) {
      receiver.on_failure(std::move(*error));
    } else {
      receiver.on_end();
    }
  }

  boost::asio::any_io_executor executor_;
  // Weak: the receiver belongs to the caller and must die on the caller's thread.
  std::weak_ptr<TransferReceiver> receiver_;
  bool same_thread_ = false;
  std::vector<Item> pending_;
};

}  // namespace lorvanta::client
