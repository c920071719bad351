#pragma once
// A body that yields scripted steps in order, then the end: a request body for
// a handler (a BodySource of BodyPieces) or an answer body for the chat roads
// (a ResponseBody of BodySteps). It can count its pulls and note its release.

#include <boost/asio/awaitable.hpp>
#include <deque>
#include <memory>
#include <utility>

#include "net/body_source.hpp"

namespace lorvanta::testing {

template <class Source, class Step>
class ScriptedBody final : public Source {
 public:
  // `pulls` and `released` may be null when nobody asks.
  explicit ScriptedBody(std::deque<Step> steps, std::shared_ptr<int> pulls = nullptr,
                        std::shared_ptr<bool> released = nullptr)
      : steps_(std::move(steps)), pulls_(std::move(pulls)), released_(std::move(released)) {}
  ~ScriptedBody() override {
    if (released_) *released_ = true;
  }

  boost::asio::awaitable<Step> next() override {
    if (pulls_) ++*pulls_;
    if (steps_.empty()) co_return net::BodyEnd{};
    Step step = std::move(steps_.front());
    steps_.pop_front();
    co_return step;
  }

 private:
  std::deque<Step> steps_;
  std::shared_ptr<int> pulls_;
  std::shared_ptr<bool> released_;
};

}  // namespace lorvanta::testing
