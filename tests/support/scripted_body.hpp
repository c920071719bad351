#pragma once
// A body that yields scripted steps in order, then the end: a request body for
// a handler (a BodySource of BodyPieces) or an answer body for the chat roads
// (a ResponseBody of BodySteps). It can count its pulls and note its release,
// and have every step ready at once (as from an upstream that sent them together).

#include <boost/asio/awaitable.hpp>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "net/body_source.hpp"

namespace lorvanta::testing {

template <class Source, class Step>
class ScriptedBody final : public Source {
 public:
  // `pulls` and `released` may be null when nobody asks.
  explicit ScriptedBody(std::deque<Step> steps, std::shared_ptr<int> pulls = nullptr,
                        std::shared_ptr<bool> released = nullptr, bool ready = false)
      : steps_(std::move(steps)), pulls_(std::move(pulls)), released_(std::move(released)), ready_(ready) {}
  ~ScriptedBody() override {
    if (released_) *released_ = true;
  }

  boost::asio::awaitable<Step> next() override { co_return take(); }
  std::optional<Step> next_ready() override {
    if (!ready_) return std::nullopt;
    return take();
  }

 private:
  Step take() {
    if (pulls_) ++*pulls_;
    if (steps_.empty()) return net::BodyEnd{};
    Step step = std::move(steps_.front());
    steps_.pop_front();
    return step;
  }

  std::deque<Step> steps_;
  std::shared_ptr<int> pulls_;
  std::shared_ptr<bool> released_;
  bool ready_;
};

}  // namespace lorvanta::testing
