#pragma once
// libcurl's multi interface driven by one worker's io_context: a service of that
// context owning the multi handle, its timer and the watches on its sockets. All
// of its state is touched on that worker's thread only; start, consumed and
// release may be called from any thread and run there.

#include <curl/curl.h>

#include <atomic>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "server/client/curl_transfer.hpp"

namespace lorvanta::client {

class CurlEngine final : public boost::asio::execution_context::service {
 public:
  using key_type = CurlEngine;
  static inline boost::asio::execution_context::id id;

  explicit CurlEngine(boost::asio::io_context& context);
  ~CurlEngine() override;

  // Any thread.
  std::uint64_t next_transfer_id() noexcept { return next_id_.fetch_add(1, std::memory_order_relaxed); }
  void start(std::uint64_t id, TransferSpec spec, CallerLink link);
  void consumed(std::uint64_t id);
  // Ends a transfer that is still running; its connection is closed, not pooled.
  void release(std::uint64_t id);

  // Connections opened so far (their sockets are created here); for tests of pooling.
  std::uint64_t connections_opened() const noexcept { return opened_.load(std::memory_order_relaxed); }

  // libcurl's socket hooks: Asio owns every descriptor libcurl connects through.
  static curl_socket_t open_socket(void* self, curlsocktype purpose, curl_sockaddr* address) noexcept;
  static int close_socket(void* self, curl_socket_t socket) noexcept;

 private:
  using Socket = boost::asio::generic::stream_protocol::socket;
  struct Watch {
    int wanted = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits
    bool reading = false;
    bool writing = false;
    std::uint64_t generation = 0;
  };

  void shutdown() override;
  // On this worker's thread, or posted there.
  template <typename F>
  void on_home(F f);

  void begin(std::uint64_t id, TransferSpec spec, CallerLink link);
  static int on_socket(CURL*, curl_socket_t socket, int what, void* self, void*) noexcept;
  static int on_timer(CURLM*, long timeout_ms, void* self) noexcept;
  void watch(curl_socket_t socket, int what);
  void arm(curl_socket_t socket);
  void ready(curl_socket_t socket, std::uint64_t generation, int direction,
             const boost::system::error_code& ec);
  void timed_out(std::uint64_t generation);
  void act(curl_socket_t socket, int events);
  void collect_done();
  void close_everything();

  boost::asio::io_context& context_;
  CURLM* multi_ = nullptr;
  boost::asio::steady_timer timer_;
  std::uint64_t timer_generation_ = 0;
  std::uint64_t watch_generation_ = 0;
  std::unordered_map<curl_socket_t, std::unique_ptr<Socket>> sockets_;
  // Descriptors libcurl made itself (e.g. its resolver's wake-up pair): watched, not owned.
  std::unordered_map<curl_socket_t, std::unique_ptr<boost::asio::posix::stream_descriptor>> foreign_;
  std::unordered_map<curl_socket_t, Watch> watches_;
  std::unordered_map<std::uint64_t, std::unique_ptr<CurlTransfer>> transfers_;
  std::atomic<std::uint64_t> next_id_{1};
  std::atomic<std::uint64_t> opened_{0};
};

}  // namespace lorvanta::client
