#pragma once
// How an engine reaches the caller of a transfer: each item is handed to the
// caller's receiver on the caller's thread, in the order sent. On the caller's
// own thread it is handed over at once (the receiver only records it and wakes
// its waiter through the event loop); from another thread it is posted.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <utility>

#include "server/client/transfer_receiver.hpp"

namespace lorvanta::client {

class CallerLink {
 public:
  CallerLink(boost::asio::any_io_executor executor, std::weak_ptr<TransferReceiver> receiver)
      : executor_(std::move(executor)), receiver_(std::move(receiver)) {}

  // Calls f(TransferReceiver&) on the caller's thread, unless the receiver is gone.
  template <typename F>
  void send(F f) {
    const auto* own = executor_.target<boost::asio::io_context::executor_type>();
    if (own != nullptr && own->running_in_this_thread()) {
      if (auto receiver = receiver_.lock()) f(*receiver);
      return;
    }
    boost::asio::post(executor_, [receiver = receiver_, f = std::move(f)]() mutable {
      if (auto r = receiver.lock()) f(*r);
    });
  }

 private:
  boost::asio::any_io_executor executor_;
  // Weak: the receiver belongs to the caller and must die on the caller's thread.
  std::weak_ptr<TransferReceiver> receiver_;
};

}  // namespace lorvanta::client
