#pragma once
// The transport-neutral request and response that handlers see. The HTTP/1.1 and
// HTTP/2 adapters turn bytes into these types and back; no handler sees a socket.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lorvanta::http {

struct Header {
  std::string name;   // as received; compared without regard to ASCII case
  std::string value;  // raw bytes
};

// Headers in the order received or added.
class HeaderList {
 public:
  void add(std::string name, std::string value);
  // Replaces every header of that name by one with this value.
  void set(std::string_view name, std::string value);
  // Drops every header of that name.
  void remove(std::string_view name);
  // The value of the first header with that name, if any.
  const std::string* find(std::string_view name) const noexcept;
  bool contains(std::string_view name) const noexcept { return find(name) != nullptr; }

  auto begin() const noexcept { return items_.begin(); }
  auto end() const noexcept { return items_.end(); }
  std::size_t size() const noexcept { return items_.size(); }

 private:
  std::vector<Header> items_;
};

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
};

// A body that is already complete: its bytes as one chunk (none when empty), then the end.
std::unique_ptr<BodySource> make_bytes_source(std::string bytes);

struct Request {
  std::string method;
  std::string path;   // the target without its query
  std::string query;  // after '?', without it; empty when none
  // HTTP/2's :authority when the client sent one; HTTP/1.1 names the host in
  // its Host header, which is among `headers`.
  std::optional<std::string> authority;
  HeaderList headers;
  // The request body as it arrives; never null. Pulling it is what reads it from
  // the connection (and what answers "Expect: 100-continue").
  std::unique_ptr<BodySource> body;
};

// A response body is either complete bytes or a stream. A stream that yields a
// BodyError aborts the answer: HTTP/1.1 closes the connection without the final
// chunk, HTTP/2 resets the stream.
using ResponseBody = std::variant<std::string, std::unique_ptr<BodySource>>;

struct Response {
  unsigned status = 200;
  HeaderList headers;
  ResponseBody body;
};

// The one entry point both adapters call, once per request, on the connection's
// executor; the handler's awaits resume there, and its body sources are pulled there.
using Handler = std::function<boost::asio::awaitable<Response>(Request)>;

}  // namespace lorvanta::http
