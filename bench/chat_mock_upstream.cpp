// A zero-delay chat-completions upstream for the proxy benchmark, lean enough
// that what it costs stays well below what a proxy in front of it costs:
// chat_mock_upstream PORT [WORKERS [HOLD_SECONDS]]
//
// HTTP/1.1 keep-alive on 127.0.0.1, on WORKERS threads (0 or absent: one per
// core this process may use), each with a listener of its own on the port
// (SO_REUSEPORT) and one epoll loop that reads a request, answers it and sends
// the answer before it turns to the next ready connection (no queue of
// continuations between the steps of one request).
//
// POST .../chat/completions answers a fixed completion JSON, or, when the body
// asks for a stream ("stream":true), 20 content events, a usage event and
// [DONE]: each event a chunk of its own and a send of its own, the head with
// the first, the last chunk with [DONE]. For the model "bench-burst" the same
// chunks go out in one send, as a fast upstream's bytes reach a slower reader.
// A streamed request for the model "bench-hold" gets its first event at once
// and the rest only after HOLD_SECONDS (default 30), so many streams can be
// held open at once; later requests on its connection wait behind it. Other paths answer 404. Request
// bodies come framed by Content-Length or chunked, up to 1 MiB (413 past that),
// and "Expect: 100-continue" is answered; a malformed request gets 400, an
// oversized head 431, and the connection closes.
//
// chat_mock_transport.cpp gives the same answers over the service's own HTTP
// transport.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "chat_mock_answers.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 1 << 20;
// A connection whose client reads nothing while this much waits to be sent is closed.
constexpr std::size_t kMaxUnsentBytes = 4 << 20;
constexpr std::uint64_t kListenerId = 0;
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
constexpr int kMaxReady = 256;

std::string chunk(std::string_view bytes) {
  char size[16];
  const auto end = std::to_chars(size, size + sizeof size, bytes.size(), 16).ptr;
  return std::string(size, end) + "\r\n" + std::string(bytes) + "\r\n";
}

// Every answer, ready to send.
struct Answers {
  std::string completion;
  std::string not_found;
  std::string bad_request;
  std::string head_too_large;
  std::string body_too_large;
  std::string continue_line;
  // A stream's sends: the head with the first event, then each event, the
  // last chunk with [DONE].
  std::vector<std::string> stream;
  std::string burst;  // all of them in one

  Answers() {
    completion = "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: " +
                 std::to_string(lorvanta::bench::kCompletion.size()) + "\r\n\r\n" +
                 std::string(lorvanta::bench::kCompletion);
    not_found = "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n";
    bad_request = "HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
    head_too_large =
        "HTTP/1.1 431 Request Header Fields Too Large\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
    body_too_large = "HTTP/1.1 413 Content Too Large\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
    continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
    const std::vector<std::string> events = lorvanta::bench::stream_events();
    for (const auto& event : events) stream.push_back(chunk(event));
    stream.front().insert(0,
                          "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ncache-control: no-cache\r\n"
                          "transfer-encoding: chunked\r\n\r\n");
    stream.back() += "0\r\n\r\n";
    for (const auto& bytes : stream) burst += bytes;
  }
};

bool equals_lower(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// One request, as far as the mock needs it.
struct Request {
  std::string path;
  std::string body;
  bool close = false;
  std::size_t consumed = 0;  // bytes of the connection's input it took
};

enum class Parse { incomplete, complete, bad, head_too_large, body_too_large };

// A chunked body starting at `at`: the body, or incomplete, bad or too large.
Parse parse_chunked(std::string_view input, std::size_t at, Request& request) {
  request.body.clear();
  for (;;) {
    const std::size_t line_end = input.find("\r\n", at);
    if (line_end == std::string_view::npos) return Parse::incomplete;
    std::size_t size = 0;
    const std::string_view line = input.substr(at, line_end - at);
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
    if (ec != std::errc() || end == line.data() || (end != line.data() + line.size() && *end != ';'))
      return Parse::bad;
    if (size > kMaxBodyBytes || request.body.size() + size > kMaxBodyBytes) return Parse::body_too_large;
    at = line_end + 2;
    if (size == 0) {  // trailer fields up to an empty line
      for (;;) {
        const std::size_t field_end = input.find("\r\n", at);
        if (field_end == std::string_view::npos) return Parse::incomplete;
        const bool empty = field_end == at;
        at = field_end + 2;
        if (empty) {
          request.consumed = at;
          return Parse::complete;
        }
      }
    }
    if (input.size() < at + size + 2) return Parse::incomplete;
    if (input.substr(at + size, 2) != "\r\n") return Parse::bad;
    request.body.append(input.substr(at, size));
    at += size + 2;
  }
}

// The first request in `input`; `expects_continue` is set once its head asks
// for "100 Continue".
Parse parse_request(std::string_view input, Request& request, bool& expects_continue) {
  const std::size_t head_end = input.find("\r\n\r\n");
  if (head_end == std::string_view::npos)
    return input.size() > kMaxHeadBytes ? Parse::head_too_large : Parse::incomplete;
  if (head_end > kMaxHeadBytes) return Parse::head_too_large;
  const std::string_view head = input.substr(0, head_end);
  const std::size_t line_end = std::min(head.find("\r\n"), head.size());
  const std::string_view line = head.substr(0, line_end);
  const std::size_t first_space = line.find(' ');
  const std::size_t last_space = line.rfind(' ');
  if (first_space == std::string_view::npos || last_space <= first_space + 1) return Parse::bad;
  const std::string_view version = line.substr(last_space + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return Parse::bad;
  std::string_view target = line.substr(first_space + 1, last_space - first_space - 1);
  request.path = std::string(target.substr(0, target.find('?')));
  request.close = version == "HTTP/1.0";

  std::optional<std::size_t> length;
  bool chunked = false;
  std::size_t at = line_end;
  while (at < head.size()) {
    at += 2;
    const std::size_t end = std::min(head.find("\r\n", at), head.size());
    const std::string_view field = head.substr(at, end - at);
    at = end;
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) return Parse::bad;
    const std::string_view name = field.substr(0, colon);
    const std::string_view value = trim(field.substr(colon + 1));
    if (equals_lower(name, "content-length")) {
      std::size_t parsed = 0;
      const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
      if (ec != std::errc() || ptr != value.data() + value.size() || (length && *length != parsed))
        return Parse::bad;
      length = parsed;
    } else if (equals_lower(name, "transfer-encoding")) {
      if (!equals_lower(value, "chunked")) return Parse::bad;
      chunked = true;
    } else if (equals_lower(name, "connection")) {
      if (equals_lower(value, "close")) request.close = true;
      if (equals_lower(value, "keep-alive")) request.close = false;
    } else if (equals_lower(name, "expect")) {
      expects_continue = equals_lower(value, "100-continue");
    }
  }
  if (chunked && length) return Parse::bad;
  const std::size_t body_at = head_end + 4;
  if (chunked) return parse_chunked(input, body_at, request);
  const std::size_t size = length.value_or(0);
  if (size > kMaxBodyBytes) return Parse::body_too_large;
  if (input.size() < body_at + size) return Parse::incomplete;
  request.body = std::string(input.substr(body_at, size));
  request.consumed = body_at + size;
  return Parse::complete;
}

struct Connection {
  int fd = -1;
  std::uint64_t id = 0;
  std::string input;
  std::string unsent;
  bool continue_sent = false;
  bool held = false;     // a held stream's rest is still to come; later requests wait
  bool closing = false;  // closes once everything is sent
  bool watching_writes = false;
};

class Worker {
 public:
  Worker(int listener, const Answers& answers, std::chrono::seconds hold)
      : listener_(listener), answers_(answers), hold_(hold) {}

  // Runs until the process ends; false if it could not start.
  bool run() {
    poller_ = ::epoll_create1(0);
    if (poller_ < 0 || !watch_listener()) return false;
    epoll_event ready[kMaxReady];
    for (;;) {
      const int n = ::epoll_wait(poller_, ready, kMaxReady, wait_ms());
      if (n < 0 && errno != EINTR) return false;
      for (int k = 0; k < n; ++k) {
        const std::uint64_t id = ready[k].data.u64;
        if (id == kListenerId) {
          accept_all();
          continue;
        }
        const auto found = connections_.find(id);
        if (found == connections_.end()) continue;
        Connection& connection = *found->second;
        if ((ready[k].events & EPOLLOUT) != 0) on_writable(connection);
        if (connections_.contains(id) && (ready[k].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0)
          on_readable(connection);
      }
      const auto now = Clock::now();
      release_holds(now);
      if (accept_paused_until_ && now >= *accept_paused_until_) {
        accept_paused_until_.reset();
        watch_listener();
      }
    }
  }

 private:
  bool watch_listener() {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListenerId;
    return ::epoll_ctl(poller_, EPOLL_CTL_ADD, listener_, &event) == 0;
  }

  int wait_ms() const {
    std::optional<Clock::time_point> next;
    if (!holds_.empty()) next = holds_.front().first;
    if (accept_paused_until_ && (!next || *accept_paused_until_ < *next)) next = accept_paused_until_;
    if (!next) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    return static_cast<int>(std::max<std::int64_t>(left, 0));
  }

  void accept_all() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return;
        // Out of descriptors or the like: pause accepting rather than spin.
        std::fprintf(stderr, "accept: %s\n", std::strerror(errno));
        ::epoll_ctl(poller_, EPOLL_CTL_DEL, listener_, nullptr);
        accept_paused_until_ = Clock::now() + kAcceptPause;
        return;
      }
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto connection = std::make_unique<Connection>();
      connection->fd = fd;
      connection->id = next_id_++;
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u64 = connection->id;
      if (::epoll_ctl(poller_, EPOLL_CTL_ADD, fd, &event) != 0) {
        ::close(fd);
        continue;
      }
      connections_.emplace(connection->id, std::move(connection));
    }
  }

  void close_connection(Connection& connection) {
    ::epoll_ctl(poller_, EPOLL_CTL_DEL, connection.fd, nullptr);
    ::close(connection.fd);
    connections_.erase(connection.id);  // a hold left for it finds nothing
  }

  void on_readable(Connection& connection) {
    char bytes[65536];
    for (;;) {
      const ssize_t n = ::recv(connection.fd, bytes, sizeof bytes, 0);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        close_connection(connection);
        return;
      }
      connection.input.append(bytes, static_cast<std::size_t>(n));
      if (connection.input.size() > kMaxHeadBytes + kMaxBodyBytes + 2 * 65536) {
        close_connection(connection);
        return;
      }
      if (static_cast<std::size_t>(n) < sizeof bytes) break;  // drained: epoll tells when there is more
    }
    serve_waiting(connection);
  }

  void on_writable(Connection& connection) {
    if (!flush(connection)) return;
    if (connection.unsent.empty()) serve_waiting(connection);
  }

  // Answers the requests in the connection's input, in order, until one is
  // incomplete or held.
  void serve_waiting(Connection& connection) {
    while (!connection.held && !connection.closing && !connection.input.empty()) {
      Request request;
      bool expects_continue = false;
      const Parse parsed = parse_request(connection.input, request, expects_continue);
      if (parsed == Parse::incomplete) {
        if (expects_continue && !connection.continue_sent) {
          connection.continue_sent = true;
          if (!send(connection, answers_.continue_line)) return;
        }
        break;
      }
      if (parsed != Parse::complete) {
        connection.closing = true;
        const std::string& refusal = parsed == Parse::bad              ? answers_.bad_request
                                     : parsed == Parse::head_too_large ? answers_.head_too_large
                                                                       : answers_.body_too_large;
        if (send(connection, refusal) && connection.unsent.empty()) close_connection(connection);
        return;
      }
      connection.input.erase(0, request.consumed);
      connection.continue_sent = false;
      if (request.close) connection.closing = true;
      if (!answer(connection, request)) return;
    }
    if (connection.closing && connection.unsent.empty()) close_connection(connection);
  }

  // False if the connection was closed.
  bool answer(Connection& connection, const Request& request) {
    if (!std::string_view(request.path).ends_with("/chat/completions"))
      return send(connection, answers_.not_found);
    if (request.body.find(lorvanta::bench::kStreamAsked) == std::string::npos)
      return send(connection, answers_.completion);
    if (hold_.count() > 0 && request.body.find(lorvanta::bench::kHeldModel) != std::string::npos) {
      connection.held = true;
      holds_.emplace_back(Clock::now() + hold_, connection.id);
      return send(connection, answers_.stream.front());
    }
    if (request.body.find(lorvanta::bench::kBurstModel) != std::string::npos)
      return send(connection, answers_.burst);
    return send_rest(connection, 0);
  }

  // The stream's sends from `first` on.
  bool send_rest(Connection& connection, std::size_t first) {
    for (std::size_t i = first; i < answers_.stream.size(); ++i)
      if (!send(connection, answers_.stream[i])) return false;
    return true;
  }

  void release_holds(Clock::time_point now) {
    while (!holds_.empty() && holds_.front().first <= now) {
      const std::uint64_t id = holds_.front().second;
      holds_.pop_front();
      const auto found = connections_.find(id);
      if (found == connections_.end()) continue;
      Connection& connection = *found->second;
      connection.held = false;
      if (send_rest(connection, 1)) serve_waiting(connection);
    }
  }

  // Sends at once what the socket takes, after whatever waits; false if the
  // connection was closed.
  bool send(Connection& connection, std::string_view bytes) {
    if (!connection.unsent.empty()) {
      connection.unsent.append(bytes);
      if (connection.unsent.size() <= kMaxUnsentBytes) return true;
      close_connection(connection);
      return false;
    }
    while (!bytes.empty()) {
      const ssize_t n = ::send(connection.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          close_connection(connection);
          return false;
        }
        connection.unsent.assign(bytes);
        return watch_writes(connection, true);
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Sends what waits; false if the connection was closed.
  bool flush(Connection& connection) {
    std::size_t sent = 0;
    while (sent < connection.unsent.size()) {
      const ssize_t n = ::send(connection.fd, connection.unsent.data() + sent,
                               connection.unsent.size() - sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        close_connection(connection);
        return false;
      }
      sent += static_cast<std::size_t>(n);
    }
    connection.unsent.erase(0, sent);
    if (!connection.unsent.empty()) return true;
    if (!watch_writes(connection, false)) return false;
    if (connection.closing && !connection.held && connection.input.empty()) {
      close_connection(connection);
      return false;
    }
    return true;
  }

  bool watch_writes(Connection& connection, bool on) {
    if (connection.watching_writes == on) return true;
    epoll_event event{};
    event.events = on ? EPOLLIN | EPOLLOUT : EPOLLIN;
    event.data.u64 = connection.id;
    if (::epoll_ctl(poller_, EPOLL_CTL_MOD, connection.fd, &event) != 0) {
      close_connection(connection);
      return false;
    }
    connection.watching_writes = on;
    return true;
  }

  int listener_;
  int poller_ = -1;
  const Answers& answers_;
  std::chrono::seconds hold_;
  std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  // All holds last the same, so they end in the order they began.
  std::deque<std::pair<Clock::time_point, std::uint64_t>> holds_;
  std::uint64_t next_id_ = kListenerId + 1;
  std::optional<Clock::time_point> accept_paused_until_;
};

// A listener on 127.0.0.1:port that shares the port with the other workers'.
int listen_on(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

unsigned short bound_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PORT [WORKERS [HOLD_SECONDS]]\n", argv[0]);
    return 2;
  }
  auto port = static_cast<unsigned short>(std::atoi(argv[1]));
  std::size_t workers = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : std::size_t{0};
  if (workers == 0) workers = usable_cores();
  const std::chrono::seconds hold(argc > 3 ? std::atoi(argv[3]) : 30);
  std::vector<int> listeners;
  for (std::size_t i = 0; i < workers; ++i) {
    const int fd = listen_on(port);
    if (fd < 0) {
      std::fprintf(stderr, "Error: cannot listen on 127.0.0.1:%u: %s\n", port, std::strerror(errno));
      return 1;
    }
    if (port == 0) port = bound_port(fd);
    listeners.push_back(fd);
  }
  std::printf("listening on 127.0.0.1:%u with %zu workers\n", port, workers);
  std::fflush(stdout);
  const Answers answers;
  std::vector<std::thread> threads;
  for (int listener : listeners) {
    threads.emplace_back([listener, &answers, hold] {
      Worker worker(listener, answers, hold);
      if (!worker.run()) {
        std::fprintf(stderr, "a worker failed: %s\n", std::strerror(errno));
        std::exit(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return 0;
}
