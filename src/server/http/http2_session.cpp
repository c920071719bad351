#include "server/http/http2_session.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "server/http/request_target.hpp"
#include "server/http/response_rules.hpp"
#include "text/ascii_case.hpp"

namespace lorvanta::http {
namespace {

constexpr std::int32_t kStreamWindow = 256 * 1024;
constexpr std::int32_t kConnectionWindow = 1024 * 1024;
// nghttp2 takes a stream beyond the concurrency limit that the client was told
// for a connection error, which would lose every stream in flight. So the
// session is told a higher limit than the client (the SETTINGS frame is
// rewritten as it leaves), and streams beyond the client's limit are refused
// one by one. The margin holds every stream that one receive can open (a
// HEADERS frame takes at least its 9-byte head) while their refusals wait to go out.
constexpr std::uint32_t kRefusalMargin = Http2Session::kMostReceiveBytes / 9 + 1;

std::uint32_t session_stream_limit(std::uint32_t advertised) {
  constexpr std::uint32_t kMost = 0x7fffffff;
  return advertised > kMost - kRefusalMargin ? kMost : advertised + kRefusalMargin;
}

// Sets the MAX_CONCURRENT_STREAMS value of the SETTINGS frame that `bytes` start with.
bool advertise_stream_limit(std::string& bytes, std::uint32_t limit) {
  auto byte = [&bytes](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i]));
  };
  if (bytes.size() < 9) return false;
  const std::size_t length = (byte(0) << 16) | (byte(1) << 8) | byte(2);
  const bool stream_zero = (byte(5) | byte(6) | byte(7) | byte(8)) == 0;
  if (byte(3) != NGHTTP2_SETTINGS || (byte(4) & NGHTTP2_FLAG_ACK) != 0 || !stream_zero ||
      bytes.size() < 9 + length)
    return false;
  for (std::size_t at = 9; at + 6 <= 9 + length; at += 6) {
    if (((byte(at) << 8) | byte(at + 1)) != NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS) continue;
    for (std::size_t i = 0; i < 4; ++i) bytes[at + 2 + i] = static_cast<char>(limit >> (24 - 8 * i));
    return true;
  }
  return false;
}

Http2Session& of(void* self) { return *static_cast<Http2Session*>(self); }

}  // namespace

void Http2Fields::add(std::string name, std::string value) {
  texts_.push_back(std::move(name));
  texts_.push_back(std::move(value));
}

std::vector<nghttp2_nv> Http2Fields::pairs() {
  std::vector<nghttp2_nv> nv;
  nv.reserve(texts_.size() / 2);
  for (std::size_t i = 0; i < texts_.size(); i += 2) {
    nv.push_back({reinterpret_cast<std::uint8_t*>(texts_[i].data()),
                  reinterpret_cast<std::uint8_t*>(texts_[i + 1].data()), texts_[i].size(),
                  texts_[i + 1].size(), NGHTTP2_NV_FLAG_NONE});
  }
  return nv;
}

Http2Session::Http2Session(boost::asio::any_io_executor executor, const ServeOptions& options)
    : executor_(std::move(executor)), options_(options) {}

bool Http2Session::open() {
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk_recv);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
  nghttp2_option* option = nullptr;
  if (nghttp2_option_new(&option) != 0) {
    nghttp2_session_callbacks_del(callbacks);
    return false;
  }
  nghttp2_option_set_no_auto_window_update(option, 1);
  // Closed streams are kept for the priority tree up to the session's stream
  // limit, which is higher than the client's: keep none.
  nghttp2_option_set_no_closed_streams(option, 1);
  nghttp2_session* session = nullptr;
  int rv = nghttp2_session_server_new2(&session, callbacks, this, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (rv != 0) return false;
  session_.reset(session);
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, session_stream_limit(options_.max_concurrent_streams)},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(kStreamWindow)},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(options_.max_header_bytes)},
  };
  if (nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings, std::size(settings)) != 0) return false;
  return nghttp2_session_set_local_window_size(session, NGHTTP2_FLAG_NONE, 0, kConnectionWindow) == 0;
}

bool Http2Session::receive(const std::uint8_t* data, std::size_t size) {
  for (;;) {
    ssize_t rv = nghttp2_session_mem_recv(session_.get(), data, size);
    if (failure_ || rv < 0) return false;
    data += rv;
    size -= static_cast<std::size_t>(rv);
    if (answer_first_ == 0) return true;
    if (!send_answer_first(std::exchange(answer_first_, 0))) return false;
  }
}

// The session stopped reading at a stream's 431 answer: its frames up to that
// answer are taken out now, because skipping the rest of the header block
// resets the stream, and nghttp2 drops an answer queued before a reset. The
// frames before it are control frames and answer heads: nghttp2 sends those
// ahead of any body.
bool Http2Session::send_answer_first(std::int32_t id) {
  while (nghttp2_session_get_stream_local_close(session_.get(), id) == 0) {
    const std::uint8_t* data = nullptr;
    ssize_t n = nghttp2_session_mem_send(session_.get(), &data);
    if (failure_) return false;
    if (n <= 0) break;
    sent_early_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  }
  return true;
}

bool Http2Session::send(std::string& out, std::size_t batch) {
  out.append(std::exchange(sent_early_, std::string()));
  while (out.size() < batch) {
    const std::uint8_t* data = nullptr;
    ssize_t n = nghttp2_session_mem_send(session_.get(), &data);
    if (n < 0) return false;
    if (n == 0) break;
    out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  }
  if (!out.empty() && !limit_advertised_) {
    // The session's first frame is its SETTINGS.
    if (!advertise_stream_limit(out, options_.max_concurrent_streams)) {
      if (!failure_)
        failure_ =
            std::make_exception_ptr(std::logic_error("the HTTP/2 session did not begin with its SETTINGS"));
      return false;
    }
    limit_advertised_ = true;
  }
  return true;
}

bool Http2Session::wants_io() const noexcept {
  return nghttp2_session_want_read(session_.get()) || nghttp2_session_want_write(session_.get());
}

void Http2Session::close_streams() {
  for (auto& [id, stream] : streams_) {
    stream->closed = true;
    stream->body_ready.notify();
    stream->chunk_taken.notify();
  }
}

Http2Stream* Http2Session::find(std::int32_t id) {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second.get();
}

Http2Submission Http2Session::submit(Http2Stream& stream, Response& response, bool head_only) {
  const bool body_allowed = status_allows_body(response.status);
  Http2Fields fields;
  fields.add(":status", std::to_string(response.status));
  bool has_date = false;
  for (const net::Header& header : response.headers) {
    if (is_transport_header(header.name) || header.name.empty() || !is_safe_header_text(header.name) ||
        !is_safe_header_text(header.value))
      continue;
    std::string name = text::ascii_lower(header.name);
    has_date = has_date || name == "date";
    fields.add(std::move(name), header.value);
  }
  if (!has_date) fields.add("date", std::string(http_date()));

  stream.streamed = std::holds_alternative<std::unique_ptr<net::BodySource>>(response.body);
  bool with_data = false;
  if (!stream.streamed) {
    stream.bytes = std::move(std::get<std::string>(response.body));
    response.body = std::string();
    if (body_allowed) fields.add("content-length", std::to_string(stream.bytes.size()));
    with_data = body_allowed && !head_only && !stream.bytes.empty();
  } else {
    with_data = body_allowed && !head_only;
  }

  std::vector<nghttp2_nv> nv = fields.pairs();
  nghttp2_data_provider provider{};
  provider.source.ptr = &stream;
  provider.read_callback = provide_response_data;
  int rv = nghttp2_submit_response(session_.get(), stream.id, nv.data(), nv.size(),
                                   with_data ? &provider : nullptr);
  if (rv != 0) return Http2Submission::failed;
  return stream.streamed && with_data ? Http2Submission::pump_body : Http2Submission::complete;
}

void Http2Session::submit_continue(Http2Stream& stream) {
  Http2Fields fields;
  fields.add(":status", "100");
  std::vector<nghttp2_nv> nv = fields.pairs();
  nghttp2_submit_headers(session_.get(), NGHTTP2_FLAG_NONE, stream.id, nullptr, nv.data(), nv.size(),
                         nullptr);
}

void Http2Session::reset(Http2Stream& stream, std::uint32_t error_code) {
  nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, stream.id, error_code);
}

void Http2Session::drop_body(Http2Stream& stream) {
  stream.discard_body = true;
  std::size_t left = 0;
  for (const std::string& piece : stream.pieces) left += piece.size();
  stream.pieces.clear();
  if (left > 0) nghttp2_session_consume_stream(session_.get(), stream.id, left);
}

void Http2Session::consume(Http2Stream& stream, std::size_t bytes) {
  nghttp2_session_consume_stream(session_.get(), stream.id, bytes);
}

void Http2Session::resume_data(Http2Stream& stream) {
  nghttp2_session_resume_data(session_.get(), stream.id);
}

int Http2Session::on_begin_headers(nghttp2_session* session, const nghttp2_frame* frame,
                                   void* self) noexcept {
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  Http2Session& s = of(self);
  return s.guarded([&] {
    const std::int32_t id = frame->hd.stream_id;
    if (s.streams_.size() >= s.options_.max_concurrent_streams) {
      // One stream more than the client was allowed: that one is refused, and
      // its header block skipped.
      if (nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_REFUSED_STREAM) != 0)
        return static_cast<int>(NGHTTP2_ERR_CALLBACK_FAILURE);
      return static_cast<int>(NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE);
    }
    s.streams_[id] = std::make_shared<Http2Stream>(id, s.executor_);
    return 0;
  });
}

// Once a stream's header fields pass the limits, the rest of its header block
// is skipped: failing the header callback makes nghttp2 only decode what is
// left (keeping the compression state) without checking or handing over the
// fields, which could be one byte each on the wire and kilobytes each decoded.
// A request is answered 431 first: the session pauses at the field that passed
// the limits, the answer leaves it (send_answer_first), and at the next field
// the stream is reset with NO_ERROR, which tells the client to stop sending
// the request. Fields beyond the limits in trailers reset the stream.
int Http2Session::refuse_headers(Http2Stream& stream, bool request) {
  stream.headers_too_large = true;
  drop_body(stream);
  if (!request) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  Http2Fields fields;
  fields.add(":status", "431");
  std::vector<nghttp2_nv> nv = fields.pairs();
  if (nghttp2_submit_response(session_.get(), stream.id, nv.data(), nv.size(), nullptr) != 0)
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  stream.answered_431 = true;
  answer_first_ = stream.id;
  return NGHTTP2_ERR_PAUSE;
}

int Http2Session::on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                            std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                            std::uint8_t, void* self) noexcept {
  if (frame->hd.type != NGHTTP2_HEADERS) return 0;
  Http2Session& s = of(self);
  return s.guarded([&] {
    Http2Stream* stream = s.find(frame->hd.stream_id);
    if (stream == nullptr) return 0;
    const bool request = frame->headers.cat == NGHTTP2_HCAT_REQUEST;
    if (stream->headers_too_large) {
      if (stream->answered_431 &&
          nghttp2_submit_rst_stream(s.session_.get(), NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_NO_ERROR) != 0)
        return static_cast<int>(NGHTTP2_ERR_CALLBACK_FAILURE);
      return static_cast<int>(NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE);
    }
    // Trailer fields count against the same limits; their values are not kept.
    stream->header_bytes += namelen + valuelen;
    stream->header_count += 1;
    if (stream->header_bytes > s.options_.max_header_bytes ||
        stream->header_count > s.options_.max_header_count)
      return s.refuse_headers(*stream, request);
    if (!request) return 0;
    std::string_view n(reinterpret_cast<const char*>(name), namelen);
    std::string_view v(reinterpret_cast<const char*>(value), valuelen);
    if (n.starts_with(':')) {
      if (n == ":method") stream->request.method = std::string(v);
      if (n == ":path") split_target(v, stream->request.path, stream->request.query);
      if (n == ":authority") stream->request.authority = std::string(v);
      return 0;
    }
    if (n == "expect" && text::equals_ignoring_ascii_case(v, "100-continue")) stream->expects_continue = true;
    stream->request.headers.add(std::string(n), std::string(v));
    return 0;
  });
}

int Http2Session::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* self) noexcept {
  Http2Session& s = of(self);
  if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
  return s.guarded([&] {
    auto it = s.streams_.find(frame->hd.stream_id);
    if (it == s.streams_.end()) return 0;
    Http2Stream& stream = *it->second;
    if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) {
      stream.body_ended = true;
      stream.body_ready.notify();
    }
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST || stream.started)
      return 0;
    if (stream.headers_too_large) {
      // The field that passed the limits was the block's last: what is left
      // of the request is refused.
      if (!stream.body_ended &&
          nghttp2_submit_rst_stream(s.session_.get(), NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_NO_ERROR) != 0)
        return static_cast<int>(NGHTTP2_ERR_CALLBACK_FAILURE);
      return 0;
    }
    stream.started = true;
    s.ready_.push_back(it->second);
    return 0;
  });
}

int Http2Session::on_data_chunk_recv(nghttp2_session* session, std::uint8_t, std::int32_t stream_id,
                                     const std::uint8_t* data, std::size_t len, void* self) noexcept {
  Http2Session& s = of(self);
  return s.guarded([&] {
    // The connection-level credit goes back at once: one stream whose handler
    // does not read must not stall the others.
    nghttp2_session_consume_connection(session, len);
    Http2Stream* stream = s.find(stream_id);
    if (stream == nullptr || stream->discard_body) {
      nghttp2_session_consume_stream(session, stream_id, len);
      return 0;
    }
    stream->pieces.emplace_back(reinterpret_cast<const char*>(data), len);
    stream->body_ready.notify();
    return 0;
  });
}

int Http2Session::on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t,
                                  void* self) noexcept {
  Http2Session& s = of(self);
  return s.guarded([&] {
    auto it = s.streams_.find(stream_id);
    if (it == s.streams_.end()) return 0;
    // Taken out of the map first, so the stream is gone even if a wake-up fails.
    std::shared_ptr<Http2Stream> stream = std::move(it->second);
    s.streams_.erase(it);
    stream->closed = true;
    stream->body_ready.notify();
    stream->chunk_taken.notify();
    return 0;
  });
}

ssize_t Http2Session::provide_response_data(nghttp2_session*, std::int32_t, std::uint8_t* buf,
                                            std::size_t length, std::uint32_t* data_flags,
                                            nghttp2_data_source* source, void* self) noexcept {
  return of(self).guarded([&]() -> ssize_t {
    Http2Stream& stream = *static_cast<Http2Stream*>(source->ptr);
    std::size_t left = stream.bytes.size() - stream.offset;
    if (left > 0) {
      std::size_t n = std::min(left, length);
      std::memcpy(buf, stream.bytes.data() + stream.offset, n);
      stream.offset += n;
      if (stream.offset == stream.bytes.size()) {
        if (stream.streamed) {
          stream.bytes.clear();
          stream.offset = 0;
          stream.chunk_taken.notify();
        }
        // A stream whose end came with these bytes ends with their frame.
        if (!stream.streamed || stream.source_ended) *data_flags |= NGHTTP2_DATA_FLAG_EOF;
      }
      return static_cast<ssize_t>(n);
    }
    if (!stream.streamed || stream.source_ended) {
      *data_flags |= NGHTTP2_DATA_FLAG_EOF;
      return 0;
    }
    stream.deferred = true;
    return NGHTTP2_ERR_DEFERRED;
  });
}

}  // namespace lorvanta::http
