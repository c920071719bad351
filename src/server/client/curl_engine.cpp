/*
 * Drives libcurl's multi interface from one Asio io_context. libcurl's socket callback registers a
 * watch per descriptor, and each watch arms async waits on an Asio-owned socket or a borrowed
 * descriptor. libcurl's timer callback schedules timer_. Both kinds of completion feed
 * curl_multi_socket_action through act, which then collects finished transfers and flushes queued
 * ones. Transfers live in transfers_ by id from a successful begin until they finish or are
 * released. Generation counters let late completions from a replaced watch or an outdated timer be
 * dropped, and calls from other threads are routed to the context's thread by on_home.
 */
#include "server/client/curl_engine.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/post.hpp>

#include "server/client/client_error_of.hpp"

namespace lorvanta::client {
namespace {

// Idle connections one engine keeps for reuse. Left unset, libcurl keeps four per
// transfer then running, so a dip in load closes connections the next burst must
// open again; idle ones still close after the client's maximum idle age.
constexpr long kPooledConnections = 256;

}  // namespace

// If curl_multi_init fails, multi_ stays null and begin fails each transfer with a refusal instead
// of throwing. libcurl gets this pointer as the user data of both hooks, so the engine must
// outlive the multi handle.
CurlEngine::CurlEngine(boost::asio::io_context& context)
    : boost::asio::execution_context::service(context), context_(context), timer_(context) {
  multi_ = curl_multi_init();
  if (multi_ == nullptr) return;
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlEngine::on_socket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, static_cast<void*>(this));
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlEngine::on_timer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, static_cast<void*>(this));
  // Lets HTTP/2 requests to one host share a single connection.
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kPooledConnections);
}

CurlEngine::~CurlEngine() { close_everything(); }

void CurlEngine::shutdown() { close_everything(); }

// Runs from both shutdown and the destructor; on the second run multi_ is null and the maps are
// empty, so there is nothing left to remove or close.
void CurlEngine::close_everything() {
  // Transfers first, so nothing later reaches a freed multi handle.
  if (multi_ != nullptr) {
    for (auto& [id, transfer] : transfers_) curl_multi_remove_handle(multi_, transfer->easy());
  }
  transfers_.clear();
  if (multi_ != nullptr) {
    // Closes the pooled connections through close_socket.
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
  }
  boost::system::error_code ignored;
  timer_.cancel();
  watches_.clear();
  // Foreign descriptors belong to libcurl, so release gives them back unclosed; only the sockets
  // made in open_socket are closed here.
  for (auto& [fd, descriptor] : foreign_) descriptor->release();
  foreign_.clear();
  for (auto& [fd, socket] : sockets_) socket->close(ignored);
  sockets_.clear();
}

template <typename F>
void CurlEngine::on_home(F f) {
  // Running inline on the context's thread keeps all engine state on that one thread; from any
  // other thread the work is posted there.
  if (context_.get_executor().running_in_this_thread()) {
    f();
  } else {
    boost::asio::post(context_, std::move(f));
  }
}

void CurlEngine::start(std::uint64_t id, TransferSpec spec, CallerLink link) {
  on_home([this, id, spec = std::move(spec), link = std::move(link)]() mutable {
    begin(id, std::move(spec), std::move(link));
  });
}

void CurlEngine::resume(std::uint64_t id) {
  on_home([this, id] { resume_now(id); });
}

// Posts even when already on the home thread, so the resume runs only after the current handler
// has returned, never inside it.
void CurlEngine::resume_later(std::uint64_t id) {
  boost::asio::post(context_, [this, id] { resume_now(id); });
}

void CurlEngine::resume_now(std::uint64_t id) {
  // An id that already finished or was released is ignored.
  auto it = transfers_.find(id);
  if (it == transfers_.end()) return;
  // May hand on data at once.
  it->second->resume();
  flush_all();
}

void CurlEngine::release(std::uint64_t id) {
  on_home([this, id] {
    auto it = transfers_.find(id);
    if (it == transfers_.end()) return;
    // The easy handle leaves the multi handle before the transfer that owns it is erased.
    if (multi_ != nullptr) curl_multi_remove_handle(multi_, it->second->easy());
    transfers_.erase(it);
  });
}

void CurlEngine::begin(std::uint64_t id, TransferSpec spec, CallerLink link) {
  // The URL is copied before spec moves into the transfer, so every refusal below can still name
  // it.
  const std::string url = spec.url;
  auto transfer = std::make_unique<CurlTransfer>(id, std::move(spec), std::move(link));
  std::string reason;
  if (multi_ == nullptr) {
    transfer->fail(refused_request(url, "the client's event loop is not available"));
    return;
  }
  if (!transfer->prepare(*this, reason)) {
    transfer->fail(refused_request(url, std::move(reason)));
    return;
  }
  // Only a transfer that libcurl accepted is stored; on every failure path fail reports to the
  // caller and the transfer is dropped at return.
  const CURLMcode added = curl_multi_add_handle(multi_, transfer->easy());
  if (added != CURLM_OK) {
    transfer->fail(refused_request(url, curl_multi_strerror(added)));
    return;
  }
  transfers_.emplace(id, std::move(transfer));
}

curl_socket_t CurlEngine::open_socket(void* self, curlsocktype purpose, curl_sockaddr* address) noexcept {
  auto* engine = static_cast<CurlEngine*>(self);
  // Only plain TCP connection sockets are made here; anything else gets CURL_SOCKET_BAD, which
  // fails that connection attempt.
  if (purpose != CURLSOCKTYPE_IPCXN || address->socktype != SOCK_STREAM) return CURL_SOCKET_BAD;
  // SOCK_CLOEXEC keeps the descriptor from leaking into child processes across exec.
  const curl_socket_t fd = ::socket(address->family, SOCK_STREAM | SOCK_CLOEXEC, address->protocol);
  if (fd == CURL_SOCKET_BAD) return CURL_SOCKET_BAD;
  try {
    // libcurl 7.88 closes a socket whose connection attempt timed out without telling us,
    // so the number may come back while the old socket object still holds it: let that
    // one go without closing what is now someone else's descriptor.
    engine->forget(fd);
    auto socket = std::make_unique<Socket>(engine->context_);
    boost::system::error_code ec;
    socket->assign(boost::asio::generic::stream_protocol(address->family, address->protocol), fd, ec);
    // A failed assign leaves fd unowned by the socket object, so it is closed by hand.
    if (ec) {
      ::close(fd);
      return CURL_SOCKET_BAD;
    }
    engine->sockets_.emplace(fd, std::move(socket));
    return fd;
  } catch (...) {
    ::close(fd);
    return CURL_SOCKET_BAD;
  }
}

// Drops every record of fd without closing it, since release hands the descriptor back instead of
// closing it.
void CurlEngine::forget(curl_socket_t fd) {
  watches_.erase(fd);
  if (auto it = sockets_.find(fd); it != sockets_.end()) {
    boost::system::error_code ignored;
    it->second->release(ignored);
    sockets_.erase(it);
  }
  if (auto it = foreign_.find(fd); it != foreign_.end()) {
    it->second->release();
    foreign_.erase(it);
  }
}

int CurlEngine::close_socket(void* self, curl_socket_t fd) noexcept {
  auto* engine = static_cast<CurlEngine*>(self);
  engine->watches_.erase(fd);
  auto it = engine->sockets_.find(fd);
  // A descriptor not made in open_socket is closed directly. One of ours is closed through Asio,
  // which aborts its pending waits; those then find no watch in ready.
  if (it == engine->sockets_.end()) return ::close(fd);
  boost::system::error_code ec;
  it->second->close(ec);
  engine->sockets_.erase(it);
  // 0 reports success to libcurl, 1 a failed close.
  return ec ? 1 : 0;
}

int CurlEngine::on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) noexcept {
  try {
    static_cast<CurlEngine*>(self)->watch(fd, what);
  } catch (...) {
    // The hook is noexcept, so a throw, such as a failed allocation, becomes -1, which libcurl
    // treats as an error.
    return -1;
  }
  return 0;
}

void CurlEngine::watch(curl_socket_t fd, int what) {
  // Erasing the watch makes pending completions stale. Our own socket only has its waits cancelled
  // and stays in sockets_ until close_socket, while a foreign one is released unclosed.
  if (what == CURL_POLL_REMOVE) {
    watches_.erase(fd);
    boost::system::error_code ignored;
    if (auto it = sockets_.find(fd); it != sockets_.end()) it->second->cancel(ignored);
    if (auto it = foreign_.find(fd); it != foreign_.end()) {
      it->second->release();
      foreign_.erase(it);
    }
    return;
  }
  // A new watch takes a fresh generation, while an update keeps its own so in-flight waits stay
  // valid. For example, fd 7 removed at generation 3 and re-added gets 5, and old waits carrying 3
  // are ignored by ready.
  auto [it, added] = watches_.try_emplace(fd);
  if (added) {
    it->second.generation = ++watch_generation_;
    // A descriptor libcurl made itself is wrapped as foreign. If it cannot be assigned, the watch
    // is dropped and nothing waits on it.
    if (!sockets_.contains(fd)) {
      auto descriptor = std::make_unique<boost::asio::posix::stream_descriptor>(context_);
      boost::system::error_code ec;
      descriptor->assign(fd, ec);
      if (ec) {
        watches_.erase(it);
        return;
      }
      foreign_[fd] = std::move(descriptor);
    }
  }
  // wanted is replaced on every call, but arm starts only the waits not already pending. A
  // direction no longer wanted is left to complete and is then ignored by ready.
  it->second.wanted = what;
  arm(fd);
}

void CurlEngine::arm(curl_socket_t fd) {
  auto it = watches_.find(fd);
  if (it == watches_.end()) return;
  Watch& w = it->second;
  // The reading and writing flags keep at most one wait per direction outstanding.
  auto wait = [&](boost::asio::socket_base::wait_type type, int direction) {
    auto handler = [this, fd, generation = w.generation, direction](const boost::system::error_code& ec) {
      ready(fd, generation, direction, ec);
    };
    if (auto s = sockets_.find(fd); s != sockets_.end()) {
      s->second->async_wait(type, std::move(handler));
    } else if (auto d = foreign_.find(fd); d != foreign_.end()) {
      // Relies on Asio's socket and descriptor wait_type enums sharing their values.
      d->second->async_wait(static_cast<boost::asio::posix::descriptor_base::wait_type>(type),
                            std::move(handler));
    }
  };
  if ((w.wanted & CURL_POLL_IN) && !w.reading) {
    w.reading = true;
    wait(boost::asio::socket_base::wait_read, CURL_POLL_IN);
  }
  if ((w.wanted & CURL_POLL_OUT) && !w.writing) {
    w.writing = true;
    wait(boost::asio::socket_base::wait_write, CURL_POLL_OUT);
  }
}

void CurlEngine::ready(curl_socket_t fd, std::uint64_t generation, int direction,
                       const boost::system::error_code& ec) {
  auto it = watches_.find(fd);
  // A completion from an erased or replaced watch is dropped before it touches any flag.
  if (it == watches_.end() || it->second.generation != generation) return;
  (direction == CURL_POLL_IN ? it->second.reading : it->second.writing) = false;
  if (ec == boost::asio::error::operation_aborted || !(it->second.wanted & direction)) return;
  int events = direction == CURL_POLL_IN ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
  // A wait error is still passed to libcurl, as the direction plus CURL_CSELECT_ERR.
  if (ec) events |= CURL_CSELECT_ERR;
  act(fd, events);
  // act may have removed or replaced this watch through libcurl's callbacks, so it is looked up
  // again before re-arming.
  auto again = watches_.find(fd);
  if (again != watches_.end() && again->second.generation == generation) arm(fd);
}

int CurlEngine::on_timer(CURLM*, long timeout_ms, void* self) noexcept {
  auto* engine = static_cast<CurlEngine*>(self);
  // Every call bumps the generation, so any earlier pending expiry or posted zero-timeout becomes
  // stale.
  const std::uint64_t generation = ++engine->timer_generation_;
  try {
    if (timeout_ms < 0) {
      engine->timer_.cancel();
    } else if (timeout_ms == 0) {
      // A zero timeout is posted rather than run here, so act is never called from within
      // libcurl's own call.
      boost::asio::post(engine->context_, [engine, generation] { engine->timed_out(generation); });
    } else {
      engine->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
      engine->timer_.async_wait([engine, generation](const boost::system::error_code& ec) {
        // A wait cancelled by a reschedule or a -1 timeout reports an error and does nothing.
        if (!ec) engine->timed_out(generation);
      });
    }
  } catch (...) {
    return -1;
  }
  return 0;
}

void CurlEngine::timed_out(std::uint64_t generation) {
  if (generation != timer_generation_) return;
  // CURL_SOCKET_TIMEOUT with no events lets libcurl handle its due timeouts.
  act(CURL_SOCKET_TIMEOUT, 0);
}

void CurlEngine::act(curl_socket_t fd, int events) {
  // multi_ is null after close_everything, so late completions stop here.
  if (multi_ == nullptr) return;
  int running = 0;
  curl_multi_socket_action(multi_, fd, events, &running);
  collect_done();
  flush_all();
}

void CurlEngine::flush_all() {
  // An id whose transfer has already ended or been released is skipped; the queue is emptied
  // either way.
  for (std::uint64_t id : flush_)
    if (auto it = transfers_.find(id); it != transfers_.end()) it->second->flush();
  flush_.clear();
}

void CurlEngine::collect_done() {
  int left = 0;
  // Only CURLMSG_DONE messages end a transfer; any other kind is skipped.
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    // The message is gone once its handle is removed.
    CURL* easy = message->easy_handle;
    const CURLcode result = message->data.result;
    void* owner = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner);
    // The private pointer holds the CurlTransfer, which is found by id only to erase it.
    auto* transfer = static_cast<CurlTransfer*>(owner);
    const std::uint64_t id = transfer->id();
    transfer->finish(result);
    curl_multi_remove_handle(multi_, easy);
    // Erasing destroys the transfer, after its handle has left the multi handle.
    transfers_.erase(id);
  }
}

}  // namespace lorvanta::client
