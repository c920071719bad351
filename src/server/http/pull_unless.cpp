#include "server/http/pull_unless.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <exception>

namespace lorvanta::http {
namespace {

// The piece, or what pulling it threw. Not the piece itself: the operators would
// flatten a variant's alternatives into their result; and a pull that throws
// must still cancel the other side, which the operators do only on success.
struct Pulled {
  std::optional<net::BodyPiece> piece;
  std::exception_ptr failure;
};

boost::asio::awaitable<Pulled> pull(net::BodySource& source) {
  // No co_await inside a braced initializer: GCC 12 miscompiles that.
  Pulled pulled;
  try {
    net::BodyPiece piece = co_await source.next();
    pulled.piece = std::move(piece);
  } catch (...) {
    pulled.failure = std::current_exception();
  }
  co_return pulled;
}

}  // namespace

boost::asio::awaitable<std::optional<net::BodyPiece>> pull_unless(net::BodySource& source,
                                                                  boost::asio::awaitable<void> gone) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto first = co_await (pull(source) || std::move(gone));
  if (first.index() != 0) co_return std::nullopt;
  Pulled& pulled = std::get<0>(first);
  if (pulled.failure) std::rethrow_exception(pulled.failure);
  co_return std::move(pulled.piece);
}

}  // namespace lorvanta::http
