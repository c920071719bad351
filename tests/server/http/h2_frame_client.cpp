/*
 * A hand-written HTTP/2 client. Frames to send are appended to out_ by put_frame and written by
 * flush. read_once appends socket bytes to in_; parse cuts complete frames off the front and
 * passes each to on_frame. on_frame updates streams_, answers SETTINGS and PING, and hands back
 * receive window for DATA. It gathers HEADERS and CONTINUATION fragments in block_ until
 * END_HEADERS, then on_header_block decodes the block with nghttp2's HPACK inflater. Outgoing
 * header blocks are built here with the HPACK helpers put_int, put_string and put_literal.
 */
#include "h2_frame_client.hpp"

#include <boost/asio/buffer.hpp>
#include <stdexcept>

namespace lorvanta::http::testing {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// put_block splits header blocks into frames of at most this many payload bytes.
constexpr std::size_t kMaxPayload = 16384;  // the default frame size, which the server keeps

enum : std::uint8_t {
  kData = 0,
  kHeaders = 1,
  kRstStream = 3,
  kSettings = 4,
  kPing = 6,
  kGoaway = 7,
  kWindowUpdate = 8,
  kContinuation = 9
};
enum : std::uint8_t { kEndStream = 0x1, kAck = 0x1, kEndHeaders = 0x4, kPadded = 0x8, kPriority = 0x20 };

// Writes the 9-byte frame header (24-bit length, type, flags, 32-bit big-endian stream id) and
// then the payload. Example: a 5-byte payload, HEADERS, END_HEADERS, stream 1 gives 00 00 05 01 04
// 00 00 00 01.
void put_frame(std::string& out, std::uint8_t type, std::uint8_t flags, std::int32_t id,
               std::string_view payload) {
  const auto length = static_cast<std::uint32_t>(payload.size());
  out += static_cast<char>(length >> 16);
  out += static_cast<char>(length >> 8);
  out += static_cast<char>(length);
  out += static_cast<char>(type);
  out += static_cast<char>(flags);
  const auto stream = static_cast<std::uint32_t>(id);
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(stream >> shift);
  out += payload;
}

// Big-endian; the caller must pass at least four bytes.
std::uint32_t read_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[i]);
  return value;
}

// An HPACK integer with a prefix of `bits` bits after the `first` pattern.
void put_int(std::string& out, std::uint8_t first, int bits, std::size_t value) {
  // Example with bits = 7 and value = 300: max is 127, so 0x7f is written and 173 remains. Then
  // 173 % 128 = 45 is written with the high bit (0xad), and the last byte is 1. A value of exactly
  // 127 also takes the long form and ends with a 0 byte.
  const std::size_t max = (std::size_t{1} << bits) - 1;
  if (value < max) {
    out += static_cast<char>(first | value);
    return;
  }
  out += static_cast<char>(first | max);
  value -= max;
  while (value >= 128) {
    out += static_cast<char>((value % 128) | 128);
    value /= 128;
  }
  out += static_cast<char>(value);
}

void put_string(std::string& out, std::string_view text) {
  // A first pattern of 0x00 leaves the Huffman bit clear, so the text goes out as raw octets.
  put_int(out, 0x00, 7, text.size());
  out += text;
}

// A literal field without indexing, its name given as text.
void put_literal(std::string& out, std::string_view name, std::string_view value) {
  // A zero byte is the literal-without-indexing form with a new name (name index 0).
  out += '\0';
  put_string(out, name);
  put_string(out, value);
}

}  // namespace

// The inflater must exist before any read, because a HEADERS frame may arrive while waiting for
// SETTINGS.
FrameClient::FrameClient(unsigned short port) : connection_(port) {
  if (nghttp2_hd_inflate_new(&inflater_) != 0) throw std::runtime_error("no HPACK inflater");
  out_ += kPreface;
  put_frame(out_, kSettings, 0, 0, {});
  flush();
  // The server's SETTINGS is handled inside read_once through on_frame, which sets got_settings_
  // and flushes the ACK.
  while (!got_settings_ && !ended_ && read_once()) {
  }
  if (!got_settings_) throw std::runtime_error("the server sent no SETTINGS");
}

FrameClient::~FrameClient() { nghttp2_hd_inflate_del(inflater_); }

std::optional<std::uint32_t> FrameClient::setting(std::uint16_t id) const {
  auto it = settings_.find(id);
  if (it == settings_.end()) return std::nullopt;
  return it->second;
}

std::string FrameClient::request_block(const std::string& method, const std::string& path,
                                       const HeaderList& headers) {
  std::string block;
  put_literal(block, ":method", method);
  put_literal(block, ":scheme", "http");
  put_literal(block, ":authority", "127.0.0.1");
  put_literal(block, ":path", path);
  for (const auto& [name, value] : headers) put_literal(block, name, value);
  return block;
}

std::string FrameClient::bomb_block(const std::string& method, const std::string& path,
                                    std::size_t value_bytes, std::size_t repeats) {
  return request_block(method, path) + bomb_fields(value_bytes, repeats);
}

std::string FrameClient::bomb_fields(std::size_t value_bytes, std::size_t repeats) {
  // Literal with incremental indexing: the entry becomes dynamic index 62.
  std::string block = "\x40";
  put_string(block, "x-bomb");
  put_string(block, std::string(value_bytes, 'b'));
  // Each of these one-byte indexed fields decodes to the whole x-bomb field. For example,
  // value_bytes = 4000 and repeats = 1000 send about 5 KB of block that expands to about 4 MB of
  // fields.
  block.append(repeats, static_cast<char>(0x80 | 62));
  return block;
}

std::int32_t FrameClient::queue(const std::string& block, bool end_stream) {
  // Client stream ids are odd and rise by two: 1, 3, 5.
  const std::int32_t id = next_id_;
  next_id_ += 2;
  put_block(id, block, end_stream);
  // Creates the stream's entry now, so waits and stream() find it even before anything arrives.
  streams_[id];
  return id;
}

void FrameClient::send_trailers(std::int32_t id, const std::string& block) {
  put_block(id, block, true);
  flush();
}

void FrameClient::send_data(std::int32_t id, const std::string& bytes, bool end_stream) {
  put_frame(out_, kData, end_stream ? kEndStream : 0, id, bytes);
  flush();
}

void FrameClient::put_block(std::int32_t id, const std::string& block, bool end_stream) {
  // Example: a 40000-byte block becomes HEADERS (16384), CONTINUATION (16384) and CONTINUATION
  // (7232, END_HEADERS). An empty block still gives one HEADERS frame with END_HEADERS. END_STREAM
  // is only ever set on the HEADERS frame.
  std::string_view rest(block);
  bool first = true;
  do {
    std::string_view piece = rest.substr(0, kMaxPayload);
    rest.remove_prefix(piece.size());
    std::uint8_t flags = rest.empty() ? kEndHeaders : 0;
    if (first && end_stream) flags |= kEndStream;
    put_frame(out_, first ? kHeaders : kContinuation, flags, id, piece);
    first = false;
  } while (!rest.empty());
}

void FrameClient::flush() {
  if (out_.empty()) return;
  connection_.send(out_);
  out_.clear();
}

bool FrameClient::wait(std::int32_t id) {
  return read_until(id, [](const FrameStream& s) { return s.closed; });
}

bool FrameClient::wait_for_status(std::int32_t id) {
  return read_until(id, [](const FrameStream& s) { return s.closed || s.status != 0; });
}

bool FrameClient::wait_for_body(std::int32_t id) {
  return read_until(id, [](const FrameStream& s) { return s.closed || !s.body.empty(); });
}

void FrameClient::reset(std::int32_t id) {
  // Error code 8 in four big-endian bytes, which is what the name kCancel gives it.
  constexpr std::string_view kCancel("\0\0\0\x08", 4);
  put_frame(out_, kRstStream, 0, id, kCancel);
  flush();
}

void FrameClient::close() {
  connection_.close();
  // Marking the end stops read_until from reading a closed socket.
  ended_ = true;
}

bool FrameClient::read_until(std::int32_t id, bool (*done)(const FrameStream&)) {
  for (;;) {
    // Flushing first sends queued acknowledgements, PING answers and window updates before
    // blocking on a read.
    flush();
    if (done(streams_[id])) return true;
    if (ended_ || !read_once()) return done(streams_[id]);
  }
}

bool FrameClient::read_once() {
  std::string chunk(65536, '\0');
  const auto read = connection_.read_some(asio::buffer(chunk));
  if (read.timed_out) {
    ended_ = true;
    return false;
  }
  // Only the bytes actually read are kept; a partial frame stays in in_ until later reads complete
  // it.
  in_.append(chunk, 0, read.size);
  parse();
  if (read.error) ended_ = true;
  // Also false after a GOAWAY or an HPACK error, since on_frame sets ended_ for both.
  return !read.error && !ended_;
}

void FrameClient::parse() {
  std::size_t at = 0;
  while (in_.size() - at >= 9) {
    std::string_view head(in_.data() + at, 9);
    const std::size_t length = (static_cast<std::uint8_t>(head[0]) << 16) |
                               (static_cast<std::uint8_t>(head[1]) << 8) | static_cast<std::uint8_t>(head[2]);
    // Example: a header announcing 20 payload bytes with only 15 buffered stops the loop, leaving
    // the frame whole for the next read.
    if (in_.size() - at - 9 < length) break;
    // The reserved top bit of the stream id is masked off.
    const auto id = static_cast<std::int32_t>(read_u32(head.substr(5)) & 0x7fffffffu);
    on_frame(static_cast<std::uint8_t>(head[3]), static_cast<std::uint8_t>(head[4]), id,
             std::string_view(in_.data() + at + 9, length));
    at += 9 + length;
  }
  // Erased once after the loop, not per frame, so the offsets used inside the loop stay valid.
  in_.erase(0, at);
}

void FrameClient::on_frame(std::uint8_t type, std::uint8_t flags, std::int32_t id, std::string_view payload) {
  if ((type == kData || type == kHeaders) && (flags & kPadded) && !payload.empty()) {
    const std::size_t pad = static_cast<std::uint8_t>(payload[0]);
    // Drops the pad-length byte and the padding from the end; min clamps an oversized pad length.
    // Example: 10 bytes with pad 3 leave 6 bytes.
    payload = payload.substr(1, payload.size() - 1 - std::min(pad, payload.size() - 1));
  }
  switch (type) {
    case kData:
      streams_[id].body += payload;
      ++streams_[id].data_frames;
      if (flags & kEndStream) streams_[id].ended_by_empty_data = payload.empty();
      if (!payload.empty()) {
        // The connection's receive window is handed back at once; bodies are small.
        std::string increment;
        for (int shift = 24; shift >= 0; shift -= 8)
          increment += static_cast<char>(static_cast<std::uint32_t>(payload.size()) >> shift);
        // Stream id 0 makes this a connection-level WINDOW_UPDATE; it goes out on the next flush.
        put_frame(out_, kWindowUpdate, 0, 0, increment);
      }
      if (flags & kEndStream) streams_[id].closed = true;
      break;
    case kHeaders:
      // Skips the 5 bytes of priority fields (stream dependency and weight), after any padding was
      // removed.
      if (flags & kPriority) payload.remove_prefix(std::min<std::size_t>(5, payload.size()));
      block_.assign(payload);
      block_stream_ = id;
      block_ends_stream_ = (flags & kEndStream) != 0;
      if (flags & kEndHeaders) on_header_block(id, block_ends_stream_);
      break;
    case kContinuation:
      block_ += payload;
      // A CONTINUATION takes its stream and END_STREAM from the HEADERS frame that began the
      // block.
      if (flags & kEndHeaders) on_header_block(block_stream_, block_ends_stream_);
      break;
    case kRstStream:
      if (payload.size() >= 4) streams_[id].reset_code = read_u32(payload);
      streams_[id].closed = true;
      break;
    case kSettings:
      // An ACK only confirms our own SETTINGS and carries nothing.
      if (flags & kAck) break;
      // Each setting is 6 bytes: a 16-bit id and a 32-bit value. A trailing partial entry is
      // ignored.
      for (std::size_t i = 0; i + 6 <= payload.size(); i += 6) {
        const auto setting_id = static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[i]) << 8) |
                                                           static_cast<std::uint8_t>(payload[i + 1]));
        settings_[setting_id] = read_u32(payload.substr(i + 2));
      }
      got_settings_ = true;
      put_frame(out_, kSettings, kAck, 0, {});
      flush();
      break;
    case kPing:
      // PING answers go out on the next flush, which read_until does before its next read.
      if (!(flags & kAck)) put_frame(out_, kPing, kAck, 0, payload);
      break;
    case kGoaway:
      // The error code follows the 4-byte last-stream-id.
      if (payload.size() >= 8) goaway_ = read_u32(payload.substr(4));
      ended_ = true;
      break;
    default:
      break;
  }
}

void FrameClient::on_header_block(std::int32_t id, bool end_stream) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(block_.data());
  std::size_t left = block_.size();
  for (;;) {
    nghttp2_nv nv;
    int flags = 0;
    // in_final is 1 because the block is complete; each call consumes rv bytes and emits at most
    // one field.
    ssize_t rv = nghttp2_hd_inflate_hd2(inflater_, &nv, &flags, in, left, 1);
    if (rv < 0) {
      // An undecodable block leaves the inflater out of step with the server's table, so the
      // connection is treated as ended.
      ended_ = true;
      return;
    }
    in += rv;
    left -= static_cast<std::size_t>(rv);
    if (flags & NGHTTP2_HD_INFLATE_EMIT) {
      std::string_view name(reinterpret_cast<const char*>(nv.name), nv.namelen);
      if (name == ":status")
        streams_[id].status = std::stoi(std::string(reinterpret_cast<const char*>(nv.value), nv.valuelen));
    }
    if (flags & NGHTTP2_HD_INFLATE_FINAL) {
      // Ends this block in the inflater while keeping its dynamic table for later blocks, which is
      // why all blocks share one inflater.
      nghttp2_hd_inflate_end_headers(inflater_);
      break;
    }
    // Stops when a call emits nothing and no input is left, so the loop cannot spin without
    // progress.
    if (!(flags & NGHTTP2_HD_INFLATE_EMIT) && left == 0) break;
  }
  block_.clear();
  // A block that ends the stream, such as trailers or a response with no body, closes the stream
  // here.
  if (end_stream) streams_[id].closed = true;
}

}  // namespace lorvanta::http::testing
