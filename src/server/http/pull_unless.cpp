/*
 * Pulls the source's next piece through run_unless, so a `gone` that completes first cancels the
 * pull and yields nullopt.
 */
#include "server/http/pull_unless.hpp"

namespace lorvanta::http {

boost::asio::awaitable<std::optional<net::BodyPiece>> pull_unless(net::BodySource& source,
                                                                  boost::asio::awaitable<void> gone) {
  co_return co_await run_unless(source.next(), std::move(gone));
}

}  // namespace lorvanta::http
