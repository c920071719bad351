/*
 * add and add_ready fill the batch, buffers frames it for the writer, and clear resets it between
 * writes. The buffers point into bytes_taken_ and size_line_, so the batch must stay unchanged
 * until the write completes.
 */
#include "server/http/http1_body_batch.hpp"

#include <charconv>
#include <utility>
#include <variant>

namespace lorvanta::http {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kCrlf = "\r\n";
constexpr std::string_view kLast = "0\r\n\r\n";
constexpr std::string_view kCrlfLast = "\r\n0\r\n\r\n";

}  // namespace

void Http1BodyBatch::add(net::BodyPiece piece) {
  if (ended_ || failed_) return;
  ++taken_;
  if (auto* chunk = std::get_if<net::BodyChunk>(&piece)) {
    if (chunk->bytes.empty()) return;  // an empty chunk would end the body
    bytes_ += chunk->bytes.size();
    // The first piece's string is moved in, so a lone piece is never copied.
    if (count_++ == 0) {
      bytes_taken_ = std::move(chunk->bytes);
    } else {
      bytes_taken_ += chunk->bytes;
    }
    return;
  }
  if (std::holds_alternative<net::BodyEnd>(piece)) {
    ended_ = true;
  } else {
    failed_ = true;  // aborted: no last chunk, the close tells the client
  }
}

void Http1BodyBatch::add_ready(net::BodySource& source) {
  // Stops at the first piece the source does not have ready; the caller waits for that one.
  while (!full() && !ended_ && !failed_) {
    std::optional<net::BodyPiece> piece = source.next_ready();
    if (!piece) return;
    add(std::move(*piece));
  }
}

std::span<const asio::const_buffer> Http1BodyBatch::buffers(std::string_view head) {
  std::size_t n = 0;
  if (!head.empty()) buffers_[n++] = asio::buffer(head);
  if (chunked_ && count_ > 0) {
    // The size line is the hex total of the joined pieces: 300 bytes in three pieces go out as one
    // chunk headed 12c.
    auto [end, ignored] = std::to_chars(size_line_.data(), size_line_.data() + 16, bytes_, 16);
    *end++ = '\r';
    *end++ = '\n';
    buffers_[n++] = asio::buffer(size_line_.data(), static_cast<std::size_t>(end - size_line_.data()));
  }
  if (count_ > 0) buffers_[n++] = asio::buffer(bytes_taken_);
  if (chunked_) {
    const bool last = ended_;
    // With bytes and the end, the chunk's CRLF and the last chunk share one buffer; with only the
    // end, the last chunk goes alone.
    if (count_ > 0) {
      buffers_[n++] = asio::buffer(last ? kCrlfLast : kCrlf);
    } else if (last) {
      buffers_[n++] = asio::buffer(kLast);
    }
  }
  return {buffers_.data(), n};
}

void Http1BodyBatch::clear() noexcept {
  // Their memory goes with them: a stream that waits long holds none.
  std::string().swap(bytes_taken_);
  ended_ = false;
  failed_ = false;
  taken_ = 0;
  count_ = 0;
  bytes_ = 0;
}

}  // namespace lorvanta::http
