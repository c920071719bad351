#pragma once
// libcurl's multi interface driven by one worker's io_context: a service of that
// context owning the multi handle, its timer and the watches on its sockets. All
// of its state is touched on that worker's thread only; start, consumed and
// release may be called from any thread and run there.
//
// The engine also watches the HTTP/1.x connections that libcurl keeps in its pool
// with no transfer on them: bytes arriving on one of those belong to no request
// (an upstream that wrote more than its answer), so the connection is closed
// before libcurl can hand it to the next request, which would read them as its
// own answer. HTTP/2 connections may carry frames while idle and are left to
// libcurl.
//
// It counts its connections per origin for the client's placement (read from any
// thread): a connection is counted once a transfer has been given it, until it is
// closed or discarded, and is busy while at least one transfer runs on it (for
// HTTP/2, however many); idle is established less busy. Sockets whose connect
// attempt libcurl gave up are never given to a transfer, so they are never
// counted, even where libcurl closes them without telling the engine.

#include <curl/curl.h>

#include <atomic>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "client/connection_counts.hpp"
#include "client/curl_share.hpp"
#include "client/curl_transfer.hpp"
#include "client/idle_descriptor.hpp"
#include "client/node_reserve.hpp"
#include "client/socket_names.hpp"
#include "client/transfer_host.hpp"

namespace lorvanta::client {

class CurlEngine final : public boost::asio::execution_context::service, private TransferHost {
 public:
  using key_type = CurlEngine;
  static inline boost::asio::execution_context::id id;

  explicit CurlEngine(boost::asio::io_context& context);
  ~CurlEngine() override;

  // Any thread.
  std::uint64_t next_transfer_id() noexcept { return next_id_.fetch_add(1, std::memory_order_relaxed); }
  void start(std::uint64_t id, TransferSpec spec, CallerLink link);
  void resume(std::uint64_t id);
  // Ends a transfer that is still running; its connection is closed, not pooled.
  void release(std::uint64_t id);

  boost::asio::io_context& context() const noexcept { return context_; }

  // Any thread: idle pooled connections closed because the upstream sent bytes on them.
  std::uint64_t discarded_idle_connections() const noexcept {
    return discarded_idle_.load(std::memory_order_relaxed);
  }
  // Any thread: this engine's connections to the origin (as Destination::origin).
  PoolSeen pool_seen(const std::string& origin) const noexcept { return counts_.seen(origin); }

 private:
  using Socket = boost::asio::generic::stream_protocol::socket;
  struct Watch {
    int wanted = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits
    bool reading = false;
    bool writing = false;
    std::uint64_t generation = 0;
  };

  void shutdown() override;

  // What the transfers call back, on this thread from inside libcurl's callbacks.
  void to_flush(std::uint64_t id) override { flush_.push_back(id); }
  void resume_later(std::uint64_t id) override;
  void connection_found() noexcept override { --awaiting_connection_; }
  void connection_taken(std::uint64_t id, const ConnectionEnds& ends) noexcept override;

  // libcurl's socket hooks, installed on every transfer: Asio owns every
  // descriptor libcurl connects through.
  bool hook_sockets(CURL* easy, std::string& reason);
  static curl_socket_t open_socket(void* self, curlsocktype purpose, curl_sockaddr* address) noexcept;
  static int close_socket(void* self, curl_socket_t socket) noexcept;

  // On this worker's thread, or posted there.
  template <typename F>
  void on_home(F f);

  void begin(std::uint64_t id, TransferSpec spec, CallerLink link);
  // An easy handle for a new transfer: a spare one, else a new one joined to the share.
  EasyHandle take_easy();
  // Keeps the handle of a transfer out of the multi handle for the next, or cleans it up.
  void give_back(EasyHandle easy);
  static int on_socket(CURL*, curl_socket_t socket, int what, void* self, void*) noexcept;
  static int on_timer(CURLM*, long timeout_ms, void* self) noexcept;
  void watch(curl_socket_t socket, int what);
  void arm(curl_socket_t socket);
  void ready(curl_socket_t socket, std::uint64_t generation, int direction,
             const boost::system::error_code& ec);
  void timed_out(std::uint64_t generation);
  void posted_timeout(std::uint64_t generation);
  void act(curl_socket_t socket, int events);
  void collect_done();
  void flush_all();
  void resume_now(std::uint64_t id);
  void close_everything();
  // Drops what is kept for a descriptor number without closing it.
  void forget(curl_socket_t fd);
  // The transfer leaves the engine (after its handle was removed).
  void drop(std::unordered_map<std::uint64_t, std::unique_ptr<CurlTransfer>>::iterator it);
  // What the answer on a TLS origin showed of whether its connections can multiplex.
  void learn(const CurlTransfer& transfer, long http_version);

  // Idle pooled HTTP/1.x connections.
  void pooled(curl_socket_t fd, const ConnectionEnds& ends);
  void wait_idle(curl_socket_t fd);
  void idle_ready(curl_socket_t fd, std::uint64_t generation, const boost::system::error_code& ec);
  // Before libcurl may pick a pooled connection: discards those that turned unusable.
  void sweep_idle();
  // True when the idle connection was unusable and has been discarded.
  bool discard_if_unusable(curl_socket_t fd);
  void discard(curl_socket_t fd);

  // The counted connections, by descriptor.
  struct Connection {
    ConnectionCounts::Entry* counts = nullptr;  // null: not counted (no memory for it)
    std::size_t transfers = 0;
    std::uint64_t serial = 0;  // tells a later connection on the same number apart
  };
  // Transfer `id` runs on the connection with these ends from now on.
  void attach(CurlTransfer& transfer, const ConnectionEnds& ends);
  // Transfer `id` no longer runs on its connection.
  void detach(CurlTransfer& transfer) noexcept;
  // The connection on `fd` is no longer counted (closed, discarded or forgotten).
  void uncount(curl_socket_t fd) noexcept;

  boost::asio::io_context& context_;
  CURLM* multi_ = nullptr;
  boost::asio::steady_timer timer_;
  // Of the wait on timer_ that counts; a wait of an older one does nothing.
  std::uint64_t timer_generation_ = 0;
  bool timer_armed_ = false;
  // Of the posted "at once" that counts, and whether it is still to run.
  std::uint64_t post_generation_ = 0;
  bool timeout_posted_ = false;
  std::uint64_t watch_generation_ = 0;
  std::unordered_map<curl_socket_t, std::unique_ptr<Socket>> sockets_;
  // Descriptors libcurl made itself (e.g. its resolver's wake-up pair): watched, not owned.
  std::unordered_map<curl_socket_t, std::unique_ptr<boost::asio::posix::stream_descriptor>> foreign_;
  std::unordered_map<curl_socket_t, Watch> watches_;
  std::unordered_map<std::uint64_t, std::unique_ptr<CurlTransfer>> transfers_;
  // Nodes of the maps that every request enters and leaves, kept for the next.
  static constexpr std::size_t kKeptNodes = 64;
  NodeReserve<decltype(watches_)> watch_nodes_{kKeptNodes};
  NodeReserve<decltype(transfers_)> transfer_nodes_{kKeptNodes};
  // The DNS and TLS session caches of this engine's transfers.
  std::shared_ptr<CurlShare> share_;
  // Reset easy handles, kept with their caches for the next transfers.
  std::vector<EasyHandle> spare_easy_;
  std::vector<std::uint64_t> flush_;
  std::atomic<std::uint64_t> next_id_{1};
  // Transfers libcurl has not yet given a connection: while there are any, it may
  // pick a pooled one.
  std::size_t awaiting_connection_ = 0;
  struct Idle {
    std::uint64_t generation = 0;  // of its watch
    ConnectionEnds ends;           // how libcurl names it when it hands it on
  };
  // Idle HTTP/1.x connections.
  std::unordered_map<curl_socket_t, Idle> idle_;
  NodeReserve<decltype(idle_)> idle_nodes_{kKeptNodes};
  std::vector<pollfd> idle_poll_;
  // Discarded connections' numbers, now naming a local socket, with its peer.
  std::unordered_map<curl_socket_t, int> ended_peers_;
  std::atomic<std::uint64_t> discarded_idle_{0};
  // TLS origins (as Destination::origin) whose last answer came over HTTP/1.x:
  // their transfers do not wait to learn whether a connection will multiplex.
  std::unordered_set<std::string> http1_origins_;
  ConnectionCounts counts_;
  // The ends of the engine's sockets, to find a connection's socket by.
  SocketNames names_;
  std::unordered_map<curl_socket_t, Connection> connections_;
  std::uint64_t connection_serial_ = 0;
};

}  // namespace lorvanta::client
