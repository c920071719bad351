#pragma once
// Pulls an answer's next piece unless something else ends first (the client
// went away): that cancels the pull, which ends before this returns, so the
// source may be destroyed right after.

#include <boost/asio/awaitable.hpp>
#include <optional>

#include "net/body_source.hpp"

namespace lorvanta::http {

// The next piece, or nullopt when `gone` completed first; what the pull throws
// is thrown on.
boost::asio::awaitable<std::optional<net::BodyPiece>> pull_unless(net::BodySource& source,
                                                                  boost::asio::awaitable<void> gone);

}  // namespace lorvanta::http
