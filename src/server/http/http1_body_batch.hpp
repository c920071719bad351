#pragma once
// The pieces of a streamed HTTP/1.x answer body that go out in one write: the
// piece pulled and those the source has ready right after it, up to a bound,
// framed as one chunk (HTTP/1.1) or as they are (an HTTP/1.0 body that ends
// with the close), with the last chunk when the end is among them. Nothing is
// waited for: only what is already there is joined. The pieces are copied into
// one text (the first one is taken as it is): a write of many buffers would go
// out in several sends, sixteen buffers at a time, and copying the few
// kilobytes of an event stream costs less than one send.

#include <array>
#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "net/body_source.hpp"

namespace lorvanta::http {

class Http1BodyBatch {
 public:
  // Pieces taken into one batch (empty ones included), and the bytes after
  // which no more are taken.
  static constexpr std::size_t kMostPieces = 256;
  static constexpr std::size_t kMostBytes = 64 * 1024;

  explicit Http1BodyBatch(bool chunked) noexcept : chunked_(chunked) {}
  Http1BodyBatch(const Http1BodyBatch&) = delete;
  Http1BodyBatch& operator=(const Http1BodyBatch&) = delete;

  // Takes a piece; an empty chunk adds nothing to the body.
  void add(net::BodyPiece piece);
  // Takes what the source has ready now, until the batch is full or the body
  // has ended or failed.
  void add_ready(net::BodySource& source);

  bool ended() const noexcept { return ended_; }
  bool failed() const noexcept { return failed_; }
  // Nothing to write.
  bool empty() const noexcept { return count_ == 0 && !(ended_ && chunked_); }

  // What to write: `head` (when not empty), then the framed pieces. Valid
  // until the batch changes.
  std::span<const boost::asio::const_buffer> buffers(std::string_view head);
  // Empties it for the next write.
  void clear() noexcept;

 private:
  bool full() const noexcept { return taken_ >= kMostPieces || bytes_ >= kMostBytes; }

  bool chunked_;
  bool ended_ = false;
  bool failed_ = false;
  std::size_t taken_ = 0;
  std::size_t count_ = 0;  // pieces with bytes
  std::size_t bytes_ = 0;
  std::string bytes_taken_;  // the pieces' bytes, joined
  std::array<char, 20> size_line_{};
  // The head, the size line, the bytes, and the chunk's end (with the last chunk).
  std::array<boost::asio::const_buffer, 4> buffers_;
};

}  // namespace lorvanta::http
