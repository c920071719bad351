#pragma once
// The body of every event-stream answer: hands the upstream's chunks to the
// client as they came and counts the token usage of their "data:" lines on the
// side. A failure of the upstream body is logged, counted and passed on, which
// aborts the client's answer. Released early (the client went away), it
// releases the upstream body with it and logs nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/http_client.hpp"
#include "server/chat/elapsed.hpp"
#include "server/chat/event_lines.hpp"
#include "server/core/locked.hpp"
#include "server/core/proxy_stats.hpp"
#include "server/http/exchange.hpp"

namespace lorvanta::server::chat {

class RelayStream final : public net::BodySource {
 public:
  // `model`: the name usage is counted under and the end lines show;
  // `is_local`: the local or the remote stream token counters.
  RelayStream(std::unique_ptr<client::ResponseBody> upstream,
              std::shared_ptr<core::Locked<core::ProxyStats>> stats, std::string model, bool is_local);

  boost::asio::awaitable<net::BodyPiece> next() override;
  std::optional<net::BodyPiece> next_ready() override;

  std::uint64_t bytes_relayed() const noexcept { return bytes_relayed_; }

 private:
  // Counts, logs and hands on one step of the upstream body.
  net::BodyPiece relay(client::BodyStep step);
  void read_lines(std::string_view chunk);

  EventLineScanner lines_;
  std::string model_;
  Clock::time_point started_;
  std::unique_ptr<client::ResponseBody> upstream_;
  std::shared_ptr<core::Locked<core::ProxyStats>> stats_;
  std::uint64_t bytes_relayed_ = 0;
  bool is_local_;
};

}  // namespace lorvanta::server::chat
