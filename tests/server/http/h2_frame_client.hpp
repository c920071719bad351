#pragma once
// An HTTP/2 client (prior knowledge) that writes its own frames, for what a
// library client will not send: more streams at once than the server allows,
// and header blocks built byte by byte (a compression bomb). The header blocks
// it encodes itself use literals that the HPACK dynamic table never sees, so a
// raw block may add table entries without the two ends' tables falling apart.
// Answers are decoded with nghttp2's HPACK inflater. Reads give up after 20 s.

#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/loopback_socket.hpp"

namespace lorvanta::http::testing {

struct FrameStream {
  int status = 0;  // the last :status seen (0: none)
  std::string body;
  bool closed = false;
  std::optional<std::uint32_t> reset_code;  // set when the server reset the stream
  std::size_t data_frames = 0;              // DATA frames received, empty ones included
  bool ended_by_empty_data = false;         // END_STREAM came on an empty DATA frame
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

class FrameClient {
 public:
  // Connects, sends the preface and empty SETTINGS, and waits for the server's
  // SETTINGS, which it acknowledges at once.
  explicit FrameClient(unsigned short port);
  ~FrameClient();
  FrameClient(const FrameClient&) = delete;
  FrameClient& operator=(const FrameClient&) = delete;

  // A value the server's SETTINGS carried.
  std::optional<std::uint32_t> setting(std::uint16_t id) const;

  // A request's header block: the pseudo-header fields, then `headers`.
  static std::string request_block(const std::string& method, const std::string& path,
                                   const HeaderList& headers = {});
  // A block that adds `name: value` to the dynamic table and then refers to
  // it `repeats` times, one byte each.
  static std::string bomb_block(const std::string& method, const std::string& path, std::size_t value_bytes,
                                std::size_t repeats);
  // The same fields alone, for trailers.
  static std::string bomb_fields(std::size_t value_bytes, std::size_t repeats);

  // Queues the block on a new stream (HEADERS, then CONTINUATION frames as
  // needed) and returns the stream's id; flush() sends what is queued.
  std::int32_t queue(const std::string& block, bool end_stream = true);
  void flush();
  std::int32_t send(const std::string& block, bool end_stream = true) {
    std::int32_t id = queue(block, end_stream);
    flush();
    return id;
  }

  // Sends body bytes on the stream in one DATA frame (at most 16 KiB).
  void send_data(std::int32_t id, const std::string& bytes, bool end_stream);
  // Ends the request's body with an empty DATA frame (END_STREAM).
  void end_stream(std::int32_t id) { send_data(id, {}, true); }
  // Sends a trailer block, which ends the stream.
  void send_trailers(std::int32_t id, const std::string& block);

  // Reads until the stream closes; false if the connection ends first (or 20 s pass).
  bool wait(std::int32_t id);
  // Reads until the stream has a status (or closes).
  bool wait_for_status(std::int32_t id);
  // Reads until the stream has body bytes (or closes).
  bool wait_for_body(std::int32_t id);
  // Resets the stream (CANCEL), at once.
  void reset(std::int32_t id);
  // Closes the connection without a word.
  void close();
  const FrameStream& stream(std::int32_t id) { return streams_[id]; }
  // The error code of a GOAWAY the server sent.
  std::optional<std::uint32_t> goaway() const { return goaway_; }
  bool ended() const { return ended_; }

 private:
  void put_block(std::int32_t id, const std::string& block, bool end_stream);
  bool read_until(std::int32_t id, bool (*done)(const FrameStream&));
  bool read_once();
  void parse();
  void on_frame(std::uint8_t type, std::uint8_t flags, std::int32_t id, std::string_view payload);
  void on_header_block(std::int32_t id, bool end_stream);

  lorvanta::testing::LoopbackSocket connection_;
  nghttp2_hd_inflater* inflater_ = nullptr;
  std::string out_;
  std::string in_;
  std::string block_;  // a header block still waiting for its CONTINUATION frames
  std::int32_t block_stream_ = 0;
  bool block_ends_stream_ = false;
  std::map<std::uint16_t, std::uint32_t> settings_;
  bool got_settings_ = false;
  std::int32_t next_id_ = 1;
  std::map<std::int32_t, FrameStream> streams_;
  std::optional<std::uint32_t> goaway_;
  bool ended_ = false;
};

}  // namespace lorvanta::http::testing
