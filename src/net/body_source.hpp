#pragma once
// A body pulled piece by piece, as both directions carry it: a request body the
// transport receives, an answer body a handler streams, an upstream's answer
// body the outgoing client receives.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace lorvanta::net {

// One step of a body pulled piece by piece.
struct BodyChunk {
  std::string bytes;
};
struct BodyEnd {};
struct BodyError {
  std::string message;  // why the body could not be received or produced
};
using BodyPiece = std::variant<BodyChunk, BodyEnd, BodyError>;

// A body pulled one piece at a time: the next piece is asked for only when the
// previous one has been consumed (written to the peer, or taken by the handler).
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual boost::asio::awaitable<BodyPiece> next() = 0;
  // The next piece when it is here already, taken as next() would take it;
  // nullopt, without waiting, when it is not (or the source cannot tell). A
  // writer joins what is ready into one write with it.
  virtual std::optional<BodyPiece> next_ready() { return std::nullopt; }
};

// A body that is already complete: its bytes as one chunk (none when empty), then the end.
std::unique_ptr<BodySource> make_bytes_source(std::string bytes);

}  // namespace lorvanta::net
