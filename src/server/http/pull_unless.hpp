#pragma once
// Runs an answer's work (pulling its next piece, or writing all of it) unless
// something else ends first (the client went away): that cancels the work,
// which ends before this returns, so what it uses may be destroyed right after.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <exception>
#include <optional>

#include "net/body_source.hpp"

namespace lorvanta::http {
namespace detail {

// The work's result, or what it threw. Not the result itself: the operators
// would flatten a variant's alternatives into theirs; and work that throws must
// still cancel the other side, which the operators do only on success.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr failure;
};

template <class T>
boost::asio::awaitable<Outcome<T>> caught(boost::asio::awaitable<T> work) {
  // No co_await inside a braced initializer: GCC 12 miscompiles that.
  Outcome<T> outcome;
  try {
    T value = co_await std::move(work);
    outcome.value = std::move(value);
  } catch (...) {
    outcome.failure = std::current_exception();
  }
  co_return outcome;
}

}  // namespace detail

// The work's result, or nullopt when `gone` completed first; what the work
// throws is thrown on.
template <class T>
boost::asio::awaitable<std::optional<T>> run_unless(boost::asio::awaitable<T> work,
                                                    boost::asio::awaitable<void> gone) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto first = co_await (detail::caught(std::move(work)) || std::move(gone));
  if (first.index() != 0) co_return std::nullopt;
  detail::Outcome<T>& outcome = std::get<0>(first);
  if (outcome.failure) std::rethrow_exception(outcome.failure);
  co_return std::move(outcome.value);
}

// The next piece, or nullopt when `gone` completed first.
boost::asio::awaitable<std::optional<net::BodyPiece>> pull_unless(net::BodySource& source,
                                                                  boost::asio::awaitable<void> gone);

}  // namespace lorvanta::http
