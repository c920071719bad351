#pragma once
// One request in flight on an engine: its easy handle, the header and write
// callbacks, and its error buffer. Lives on the engine's thread only.

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/caller_link.hpp"
#include "client/client_settings.hpp"
#include "client/destination.hpp"
#include "client/header_lines.hpp"
#include "client/transfer_host.hpp"
#include "net/header_list.hpp"

namespace lorvanta::client {

// Everything an engine needs to start a transfer.
struct TransferSpec {
  std::string method;
  std::string url;
  net::HeaderList headers;
  std::string body;
  // Shared with the other requests to the URL; never null.
  std::shared_ptr<const Destination> destination;
  // Wait for the origin's first connection to show whether it multiplexes, rather
  // than open one more (set by the engine).
  bool wait_for_multiplex = false;
  ClientSettings settings;
  std::shared_ptr<FlowControl> flow;
};

// The counted connection of the engine a transfer runs on.
struct Attachment {
  curl_socket_t fd = CURL_SOCKET_BAD;  // none
  std::uint64_t serial = 0;
};

// An easy handle with the storage of its request's header lines, lent to one
// transfer at a time.
struct EasyHandle {
  CURL* easy = nullptr;
  HeaderLines header_lines;
};

class CurlTransfer {
 public:
  // Handed on but not yet pulled, in chunks or in bytes, before the transfer is
  // paused. An event stream sent at once arrives as dozens of small chunks in one
  // read: the caller takes them in one go, rather than the transfer pausing and
  // going on for each.
  static constexpr unsigned kHighWaterChunks = 256;
  static constexpr std::size_t kHighWaterBytes = 64 * 1024;
  // Header fields room is made for when an answer head starts.
  static constexpr std::size_t kUsualHeaders = 8;

  CurlTransfer(std::uint64_t id, TransferSpec spec, CallerLink link);
  ~CurlTransfer();
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // Takes the easy handle (new, or reset after an earlier transfer) and sets every
  // option but the socket hooks and the share, which the engine installs; false
  // (with the reason) when libcurl refuses one.
  bool prepare(TransferHost& host, EasyHandle easy, std::string& reason);

  CURL* easy() const noexcept { return easy_; }
  // Gives the handle back (out of the multi handle) for the engine to reset and reuse.
  EasyHandle take_easy() noexcept {
    return EasyHandle{std::exchange(easy_, nullptr), std::move(header_lines_)};
  }
  std::uint64_t id() const noexcept { return id_; }
  const TransferSpec& spec() const noexcept { return spec_; }
  // libcurl has given the transfer a connection (new or pooled).
  bool connected() const noexcept { return connected_; }
  // The connection it was last given; empty before that.
  const ConnectionEnds& connection() const noexcept { return connection_; }
  // Where the engine counts the transfer; kept by the engine.
  Attachment& attachment() noexcept { return attachment_; }

  // Resumes a paused transfer (the caller has pulled below the mark); libcurl's
  // error when it could not.
  CURLcode resume();
  // Posts what the caller has not been given yet.
  void flush() { link_.flush(); }
  // Hands the end or the failure to the caller (before the handle is removed).
  void finish(CURLcode result);
  // Hands a failure to the caller that libcurl never saw.
  void fail(ClientError error);

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) noexcept;
  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* self) noexcept;
  static int on_connected(void* self, char* peer_ip, char* local_ip, int peer_port, int local_port) noexcept;
  void header_line(std::string_view line);
  // Adds the header line last read (which a folded line may still continue).
  void keep_last();
  void send_head();
  void send(CallerLink::Item item);
  bool at_high_water(const FlowControl& flow) const noexcept {
    return delivered_ - flow.consumed.load() >= kHighWaterChunks ||
           delivered_bytes_ - flow.consumed_bytes.load() >= kHighWaterBytes;
  }

  std::uint64_t id_;
  TransferHost* host_ = nullptr;
  TransferSpec spec_;
  CallerLink link_;
  CURL* easy_ = nullptr;
  HeaderLines header_lines_;
  char error_buffer_[CURL_ERROR_SIZE] = {};

  unsigned status_ = 0;
  net::HeaderList headers_;
  std::optional<net::Header> last_;
  bool head_sent_ = false;
  bool connected_ = false;
  ConnectionEnds connection_;
  Attachment attachment_;
  std::uint64_t delivered_ = 0;        // chunks handed on
  std::uint64_t delivered_bytes_ = 0;  // and their bytes
};

}  // namespace lorvanta::client
