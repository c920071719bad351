#include "client/curl_engine.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>

#include "client/client_error_of.hpp"
#include "logging/log.hpp"

namespace lorvanta::client {
namespace {

// Connections one engine keeps, busy and idle together: past this many, libcurl
// closes the oldest idle one as each transfer ends, so it stays above what one
// engine carries at once (as nginx keeps 256 idle per worker). Left unset, libcurl
// keeps four per transfer then running, so a dip in load closes connections the
// next burst must open again; idle ones still close after the client's maximum
// idle age, so the cap only bounds what a burst leaves behind.
constexpr long kPooledConnections = 256;

// Reset easy handles one engine keeps for the next transfers, each a few KiB of
// libcurl's state; beyond a burst of this many, a new transfer makes its own.
constexpr std::size_t kSpareHandles = 32;

// TLS origins remembered as speaking HTTP/1.x; past this many the memory starts anew.
constexpr std::size_t kRememberedOrigins = 1024;

bool is_http1(long version) noexcept {
  return version == CURL_HTTP_VERSION_1_0 || version == CURL_HTTP_VERSION_1_1;
}

// An unexpected failure of libcurl, logged for the user to see; never throws.
template <typename... Args>
void report_failure(fmt::format_string<Args...> format, Args&&... args) noexcept {
  try {
    log::error("lorvanta::server", format, std::forward<Args>(args)...);
  } catch (...) {
  }
}

}  // namespace

CurlEngine::CurlEngine(boost::asio::io_context& context)
    : boost::asio::execution_context::service(context), context_(context), timer_(context) {
  multi_ = curl_multi_init();
  if (multi_ == nullptr) return;
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlEngine::on_socket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, static_cast<void*>(this));
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlEngine::on_timer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, static_cast<void*>(this));
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kPooledConnections);
  share_ = CurlShare::create();
  spare_easy_.reserve(kSpareHandles);
}

CurlEngine::~CurlEngine() { close_everything(); }

void CurlEngine::shutdown() { close_everything(); }

void CurlEngine::close_everything() {
  // Transfers first, so nothing later reaches a freed multi handle.
  if (multi_ != nullptr) {
    for (auto& [id, transfer] : transfers_) curl_multi_remove_handle(multi_, transfer->easy());
  }
  transfers_.clear();
  for (EasyHandle& spare : spare_easy_) curl_easy_cleanup(spare.easy);
  spare_easy_.clear();
  awaiting_connection_ = 0;
  idle_.clear();
  if (multi_ != nullptr) {
    // Closes the pooled connections through close_socket.
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
  }
  while (!connections_.empty()) uncount(connections_.begin()->first);
  names_.clear();
  // After every handle that used it.
  share_.reset();
  boost::system::error_code ignored;
  timer_.cancel();
  watches_.clear();
  for (auto& [fd, peer] : ended_peers_) ::close(peer);
  ended_peers_.clear();
  for (auto& [fd, descriptor] : foreign_) descriptor->release();
  foreign_.clear();
  for (auto& [fd, socket] : sockets_) socket->close(ignored);
  sockets_.clear();
}

template <typename F>
void CurlEngine::on_home(F f) {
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

void CurlEngine::resume_later(std::uint64_t id) {
  boost::asio::post(context_, [this, id] { resume_now(id); });
}

void CurlEngine::resume_now(std::uint64_t id) {
  auto it = transfers_.find(id);
  if (it == transfers_.end()) return;
  // May hand on data at once.
  const CURLcode resumed = it->second->resume();
  if (resumed != CURLE_OK) {
    // Left paused, it would hang until its time limit: it ends with the error instead.
    report_failure("HTTP client failed to resume a transfer: {}", curl_easy_strerror(resumed));
    it = transfers_.find(id);
    if (it != transfers_.end()) {
      it->second->finish(resumed);
      if (multi_ != nullptr) curl_multi_remove_handle(multi_, it->second->easy());
      drop(it);
    }
  }
  flush_all();
}

void CurlEngine::release(std::uint64_t id) {
  on_home([this, id] {
    auto it = transfers_.find(id);
    if (it == transfers_.end()) return;
    if (multi_ != nullptr) curl_multi_remove_handle(multi_, it->second->easy());
    drop(it);
  });
}

void CurlEngine::drop(std::unordered_map<std::uint64_t, std::unique_ptr<CurlTransfer>>::iterator it) {
  if (!it->second->connected()) --awaiting_connection_;
  detach(*it->second);
  EasyHandle easy = it->second->take_easy();
  transfer_nodes_.erase(transfers_, it);
  give_back(std::move(easy));
}

EasyHandle CurlEngine::take_easy() {
  if (!spare_easy_.empty()) {
    EasyHandle easy = std::move(spare_easy_.back());
    spare_easy_.pop_back();
    return easy;
  }
  EasyHandle easy{.easy = curl_easy_init(), .header_lines = {}};
  // A reset keeps the share.
  if (easy.easy != nullptr && share_) curl_easy_setopt(easy.easy, CURLOPT_SHARE, share_->handle());
  return easy;
}

void CurlEngine::give_back(EasyHandle easy) {
  if (easy.easy == nullptr) return;
  if (spare_easy_.size() >= kSpareHandles) {
    curl_easy_cleanup(easy.easy);
    return;
  }
  curl_easy_reset(easy.easy);
  easy.header_lines.trim();
  spare_easy_.push_back(std::move(easy));
}

void CurlEngine::begin(std::uint64_t id, TransferSpec spec, CallerLink link) {
  // Only an HTTP/2 connection can carry several transfers, and the client asks for
  // HTTP/2 over TLS alone: elsewhere waiting would hold a call until another ends.
  spec.wait_for_multiplex = spec.destination->tls && !http1_origins_.contains(spec.destination->origin);
  auto transfer = std::make_unique<CurlTransfer>(id, std::move(spec), std::move(link));
  std::string reason;
  if (multi_ == nullptr) {
    transfer->fail(refused_request(transfer->spec().url, "the client's event loop is not available"));
    return;
  }
  if (!transfer->prepare(*this, take_easy(), reason) || !hook_sockets(transfer->easy(), reason)) {
    transfer->fail(refused_request(transfer->spec().url, std::move(reason)));
    return;
  }
  const CURLMcode added = curl_multi_add_handle(multi_, transfer->easy());
  if (added != CURLM_OK) {
    transfer->fail(refused_request(transfer->spec().url, curl_multi_strerror(added)));
    return;
  }
  transfer_nodes_.try_emplace(transfers_, id, std::move(transfer));
  ++awaiting_connection_;
}

void CurlEngine::learn(const CurlTransfer& transfer, long http_version) {
  const Destination& destination = *transfer.spec().destination;
  if (!destination.tls) return;
  if (is_http1(http_version)) {
    if (http1_origins_.contains(destination.origin)) return;
    if (http1_origins_.size() >= kRememberedOrigins) http1_origins_.clear();
    http1_origins_.insert(destination.origin);
  } else if (http_version != 0) {
    http1_origins_.erase(destination.origin);
  }
}

bool CurlEngine::hook_sockets(CURL* easy, std::string& reason) {
  CURLcode rc = curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &CurlEngine::open_socket);
  if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, static_cast<void*>(this));
  if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlEngine::close_socket);
  if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this));
  if (rc == CURLE_OK) return true;
  reason = curl_easy_strerror(rc);
  return false;
}

curl_socket_t CurlEngine::open_socket(void* self, curlsocktype purpose, curl_sockaddr* address) noexcept {
  auto* engine = static_cast<CurlEngine*>(self);
  if (purpose != CURLSOCKTYPE_IPCXN || address->socktype != SOCK_STREAM) return CURL_SOCKET_BAD;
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
    if (ec) {
      ::close(fd);
      return CURL_SOCKET_BAD;
    }
    engine->names_.opened(fd, &address->addr, address->addrlen);
    engine->sockets_.emplace(fd, std::move(socket));
    return fd;
  } catch (...) {
    engine->names_.forget(fd);
    ::close(fd);
    return CURL_SOCKET_BAD;
  }
}

void CurlEngine::forget(curl_socket_t fd) {
  uncount(fd);
  names_.forget(fd);
  watch_nodes_.erase(watches_, fd);
  idle_nodes_.erase(idle_, fd);
  if (auto it = ended_peers_.find(fd); it != ended_peers_.end()) {
    ::close(it->second);
    ended_peers_.erase(it);
  }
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
  engine->uncount(fd);
  engine->names_.forget(fd);
  engine->watch_nodes_.erase(engine->watches_, fd);
  engine->idle_nodes_.erase(engine->idle_, fd);
  if (auto peer = engine->ended_peers_.find(fd); peer != engine->ended_peers_.end()) {
    ::close(peer->second);
    engine->ended_peers_.erase(peer);
  }
  auto it = engine->sockets_.find(fd);
  if (it == engine->sockets_.end()) return ::close(fd);
  boost::system::error_code ec;
  it->second->close(ec);
  engine->sockets_.erase(it);
  return ec ? 1 : 0;
}

int CurlEngine::on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) noexcept {
  try {
    static_cast<CurlEngine*>(self)->watch(fd, what);
  } catch (...) {
    return -1;
  }
  return 0;
}

void CurlEngine::watch(curl_socket_t fd, int what) {
  if (what == CURL_POLL_REMOVE) {
    watch_nodes_.erase(watches_, fd);
    boost::system::error_code ignored;
    if (auto it = sockets_.find(fd); it != sockets_.end()) it->second->cancel(ignored);
    if (auto it = foreign_.find(fd); it != foreign_.end()) {
      it->second->release();
      foreign_.erase(it);
    }
    return;
  }
  if (idle_nodes_.erase(idle_, fd) != 0) {
    // A transfer has taken the pooled connection: its own watch replaces the idle one.
    boost::system::error_code ignored;
    if (auto it = sockets_.find(fd); it != sockets_.end()) it->second->cancel(ignored);
  }
  auto [it, added] = watch_nodes_.try_emplace(watches_, fd);
  if (added) {
    it->second.generation = ++watch_generation_;
    if (!sockets_.contains(fd)) {
      auto descriptor = std::make_unique<boost::asio::posix::stream_descriptor>(context_);
      boost::system::error_code ec;
      descriptor->assign(fd, ec);
      if (ec) {
        watch_nodes_.erase(watches_, it);
        return;
      }
      foreign_[fd] = std::move(descriptor);
    }
  }
  it->second.wanted = what;
  arm(fd);
}

void CurlEngine::arm(curl_socket_t fd) {
  auto it = watches_.find(fd);
  if (it == watches_.end()) return;
  Watch& w = it->second;
  auto wait = [&](boost::asio::socket_base::wait_type type, int direction) {
    auto handler = [this, fd, generation = w.generation, direction](const boost::system::error_code& ec) {
      ready(fd, generation, direction, ec);
    };
    if (auto s = sockets_.find(fd); s != sockets_.end()) {
      s->second->async_wait(type, std::move(handler));
    } else if (auto d = foreign_.find(fd); d != foreign_.end()) {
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
  if (it == watches_.end() || it->second.generation != generation) return;
  (direction == CURL_POLL_IN ? it->second.reading : it->second.writing) = false;
  if (ec == boost::asio::error::operation_aborted || !(it->second.wanted & direction)) return;
  int events = direction == CURL_POLL_IN ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
  if (ec) events |= CURL_CSELECT_ERR;
  act(fd, events);
  auto again = watches_.find(fd);
  if (again != watches_.end() && again->second.generation == generation) arm(fd);
}

int CurlEngine::on_timer(CURLM*, long timeout_ms, void* self) noexcept {
  auto* engine = static_cast<CurlEngine*>(self);
  try {
    if (timeout_ms < 0) {
      engine->timeout_posted_ = false;
      ++engine->post_generation_;
      if (engine->timer_armed_) {
        engine->timer_armed_ = false;
        ++engine->timer_generation_;
        engine->timer_.cancel();
      }
    } else if (timeout_ms == 0) {
      // The wait stays: libcurl names its next deadline after this run, mostly the same one.
      if (engine->timeout_posted_) return 0;
      engine->timeout_posted_ = true;
      const std::uint64_t generation = ++engine->post_generation_;
      boost::asio::post(engine->context_, [engine, generation] { engine->posted_timeout(generation); });
    } else {
      engine->timeout_posted_ = false;
      ++engine->post_generation_;
      const auto expiry = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
      // libcurl counts in whole milliseconds, rounded up: within one it is the deadline already set.
      if (engine->timer_armed_) {
        const auto apart = expiry > engine->timer_.expiry() ? expiry - engine->timer_.expiry()
                                                            : engine->timer_.expiry() - expiry;
        if (apart < std::chrono::milliseconds(1)) return 0;
      }
      const std::uint64_t generation = ++engine->timer_generation_;
      engine->timer_armed_ = true;
      engine->timer_.expires_at(expiry);
      engine->timer_.async_wait([engine, generation](const boost::system::error_code& ec) {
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
  timer_armed_ = false;
  act(CURL_SOCKET_TIMEOUT, 0);
}

void CurlEngine::posted_timeout(std::uint64_t generation) {
  if (generation != post_generation_) return;
  timeout_posted_ = false;
  act(CURL_SOCKET_TIMEOUT, 0);
}

void CurlEngine::act(curl_socket_t fd, int events) {
  if (multi_ == nullptr) return;
  if (awaiting_connection_ > 0 && !idle_.empty()) sweep_idle();
  int running = 0;
  const CURLMcode rc = curl_multi_socket_action(multi_, fd, events, &running);
  if (rc != CURLM_OK)
    report_failure("HTTP client failed to handle socket events: {}", curl_multi_strerror(rc));
  collect_done();
  flush_all();
}

void CurlEngine::flush_all() {
  for (std::uint64_t id : flush_)
    if (auto it = transfers_.find(id); it != transfers_.end()) it->second->flush();
  flush_.clear();
}

void CurlEngine::collect_done() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    // The message is gone once its handle is removed.
    CURL* easy = message->easy_handle;
    const CURLcode result = message->data.result;
    void* owner = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner);
    auto* transfer = static_cast<CurlTransfer*>(owner);
    const std::uint64_t id = transfer->id();
    // The connection libcurl kept, if any; asked before the handle leaves the multi handle.
    curl_socket_t kept = CURL_SOCKET_BAD;
    curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &kept);
    long version = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
    learn(*transfer, version);
    const ConnectionEnds ends = transfer->connection();
    // Before the caller hears of the end, so that its next call sees the connection idle.
    detach(*transfer);
    transfer->finish(result);
    curl_multi_remove_handle(multi_, easy);
    if (auto it = transfers_.find(id); it != transfers_.end()) drop(it);
    if (kept != CURL_SOCKET_BAD && is_http1(version)) pooled(kept, ends);
  }
}

void CurlEngine::pooled(curl_socket_t fd, const ConnectionEnds& ends) {
  // Another transfer may have taken it already (libcurl then watches it for that one).
  if (ends.local_port == 0 || !sockets_.contains(fd) || watches_.contains(fd) || idle_.contains(fd)) return;
  // libcurl may have handed it on in the same action without asking to watch it yet.
  if (auto connection = connections_.find(fd);
      connection != connections_.end() && connection->second.transfers > 0)
    return;
  idle_nodes_.try_emplace(idle_, fd, Idle{++watch_generation_, ends});
  // No look now: before any action that may hand it on, the sweep looks at it.
  wait_idle(fd);
}

void CurlEngine::connection_taken(std::uint64_t id, const ConnectionEnds& ends) noexcept {
  try {
    if (auto transfer = transfers_.find(id); transfer != transfers_.end()) attach(*transfer->second, ends);
  } catch (...) {
    // Uncounted, the transfer only misleads the placement of later calls a little.
  }
  if (idle_.empty()) return;
  auto it = idle_.end();
  // Sockets are named when first attached; a socket found by no name is looked for among the idle.
  if (const curl_socket_t fd = names_.find_named(ends); fd != CURL_SOCKET_BAD) {
    it = idle_.find(fd);
    if (it != idle_.end() && it->second.ends != ends) it = idle_.end();
  } else {
    it = std::find_if(idle_.begin(), idle_.end(), [&](const auto& idle) { return idle.second.ends == ends; });
  }
  if (it == idle_.end()) return;
  boost::system::error_code ignored;
  if (auto socket = sockets_.find(it->first); socket != sockets_.end()) socket->second->cancel(ignored);
  idle_nodes_.erase(idle_, it);
}

void CurlEngine::attach(CurlTransfer& transfer, const ConnectionEnds& ends) {
  // Taken again for a retry: off the connection it had.
  detach(transfer);
  const curl_socket_t fd = names_.find(ends);
  if (fd == CURL_SOCKET_BAD || !sockets_.contains(fd)) return;
  auto connection = connections_.find(fd);
  if (connection == connections_.end()) {
    // A new connection: one of the engine's sockets not counted yet.
    connection = connections_
                     .emplace(fd, Connection{.counts = counts_.entry(transfer.spec().destination->origin),
                                             .serial = ++connection_serial_})
                     .first;
    if (connection->second.counts != nullptr) connection->second.counts->established();
  }
  transfer.attachment() = Attachment{connection->first, connection->second.serial};
  if (connection->second.transfers++ == 0 && connection->second.counts != nullptr)
    connection->second.counts->busy();
}

void CurlEngine::detach(CurlTransfer& transfer) noexcept {
  const Attachment attachment = std::exchange(transfer.attachment(), Attachment{});
  if (attachment.fd == CURL_SOCKET_BAD) return;
  auto connection = connections_.find(attachment.fd);
  // Closed since, perhaps with a new connection on its number.
  if (connection == connections_.end() || connection->second.serial != attachment.serial) return;
  if (--connection->second.transfers == 0 && connection->second.counts != nullptr)
    connection->second.counts->idle();
}

void CurlEngine::uncount(curl_socket_t fd) noexcept {
  auto connection = connections_.find(fd);
  if (connection == connections_.end()) return;
  if (ConnectionCounts::Entry* counts = connection->second.counts; counts != nullptr) {
    if (connection->second.transfers > 0) counts->idle();
    counts->closed();
  }
  connections_.erase(connection);
  counts_.prune();
}

void CurlEngine::wait_idle(curl_socket_t fd) {
  auto idle = idle_.find(fd);
  auto socket = sockets_.find(fd);
  if (idle == idle_.end() || socket == sockets_.end()) return;
  socket->second->async_wait(boost::asio::socket_base::wait_read,
                             [this, fd, generation = idle->second.generation](
                                 const boost::system::error_code& ec) { idle_ready(fd, generation, ec); });
}

void CurlEngine::idle_ready(curl_socket_t fd, std::uint64_t generation, const boost::system::error_code& ec) {
  auto it = idle_.find(fd);
  if (it == idle_.end() || it->second.generation != generation) return;
  // A wake-up may find nothing (the wait is only a hint); the zero-time look decides.
  if (discard_if_unusable(fd)) return;
  if (ec && ec != boost::asio::error::operation_aborted) {
    // A wait that fails at once would come back at once: leave the look to libcurl.
    idle_nodes_.erase(idle_, it);
    return;
  }
  wait_idle(fd);
}

void CurlEngine::sweep_idle() {
  idle_poll_.clear();
  for (const auto& [fd, idle] : idle_) idle_poll_.push_back({fd, POLLIN, 0});
  poll_idle(idle_poll_);
  for (const pollfd& entry : idle_poll_)
    if (entry.revents != 0 && idle_.contains(entry.fd)) discard_if_unusable(entry.fd);
}

bool CurlEngine::discard_if_unusable(curl_socket_t fd) {
  const IdleLook look = look_at_idle(fd);
  if (look == IdleLook::quiet) return false;
  if (look == IdleLook::bytes) discarded_idle_.fetch_add(1, std::memory_order_relaxed);
  discard(fd);
  return true;
}

void CurlEngine::discard(curl_socket_t fd) {
  uncount(fd);
  names_.forget(fd);
  idle_nodes_.erase(idle_, fd);
  auto it = sockets_.find(fd);
  if (it == sockets_.end()) return;
  // Asio lets go of the descriptor (and its registration) while it still names the
  // connection; the idle wait ends aborted. libcurl closes the number later.
  boost::system::error_code ignored;
  it->second->release(ignored);
  sockets_.erase(it);
  const int peer = replace_with_ended_socket(fd);
  if (peer >= 0) ended_peers_[fd] = peer;
}

}  // namespace lorvanta::client
