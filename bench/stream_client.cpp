// Streamed chat completions over HTTP/1.1 keep-alive connections on loopback,
// for the proxy benchmark. Event-driven: a few threads (no more than the cores
// the process may use), each an epoll loop over its share of the connections.
//
//   stream_client time PORT PATH MODEL CONNECTIONS REQUESTS [SECONDS]
//     CONNECTIONS connections, each sending REQUESTS streamed requests one
//     after the other (none started after SECONDS, if given). Prints the time
//     from sending a request to its first event ("data:" in the body) and to
//     the end of its body, p50 and p99 in microseconds, the answers, the
//     answers per second and the CPU seconds this client used:
//     "first_p50 first_p99 last_p50 last_p99 answers per_second client_cpu".
//   stream_client hold PORT PATH MODEL STREAMS SECONDS [fresh]
//     connects STREAMS connections and gives the server half a second to take
//     them, then sends one streamed request on each, all at once from one
//     thread, while another reads them (with "fresh", the sending thread opens
//     each connection just before its request, so the server takes the
//     connections in the same burst, and times count from the connecting).
//     Once every one has its first event prints
//     "open STREAMS first_p50 first_p99 span client_cpu" (microseconds from a
//     request's sending to its first event; span: microseconds from the first
//     request's sending to the last first event), keeps them SECONDS longer
//     and closes them.
//
// The time bytes arrived is the kernel's receive time of them (SO_TIMESTAMPNS),
// so a client thread busy with other connections does not add its own delay to
// what it measures; where the kernel gives none, the time they are read.
// Answers must be 200 with a chunked or content-length body. Every wait is
// bounded: a connection that stalls for 30 s fails the run.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Nanos = std::int64_t;  // CLOCK_REALTIME, the clock of the kernel's receive times
constexpr int kStallMs = 30'000;
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr int kMaxReady = 256;

Nanos realtime_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return Nanos{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

double micros(Nanos from, Nanos to) { return static_cast<double>(to - from) / 1000.0; }

struct Target {
  unsigned short port;
  std::string path;
  std::string model;
};

std::string request_bytes(const Target& target) {
  const std::string body =
      R"({"model":")" + target.model +
      R"(","messages":[{"role":"user","content":"Stream twenty tokens"}],"stream":true})";
  return "POST " + target.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(target.port) +
         "\r\ncontent-type: application/json\r\nauthorization: Bearer sk-bench\r\ncontent-length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A connected, non-blocking socket that reports receive times; -1 on failure.
int connect_to(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Sends what the socket takes now; the rest stays in `bytes`. False on error.
bool send_some(int fd, std::string_view& bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Sends all of `bytes`, waiting (bounded) for room when the socket is full.
bool send_all(int fd, std::string_view bytes) {
  for (;;) {
    if (!send_some(fd, bytes)) return false;
    if (bytes.empty()) return true;
    pollfd entry{fd, POLLOUT, 0};
    if (::poll(&entry, 1, kStallMs) != 1) return false;
  }
}

constexpr std::size_t kReadBytes = 16384;

// `drained`: fewer bytes than asked for came, so the socket has no more for
// now and (level-triggered) epoll tells when it has.
enum class Received { drained, more, none_yet, closed };

// Reads what is there into `into`, with the kernel's receive time of it in `at`.
Received receive(int fd, std::string& into, Nanos& at) {
  char bytes[kReadBytes];
  alignas(cmsghdr) char control[256];
  iovec vector{bytes, sizeof bytes};
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(fd, &message, 0);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Received::none_yet : Received::closed;
  if (n == 0) return Received::closed;
  at = 0;
  for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry != nullptr; entry = CMSG_NXTHDR(&message, entry)) {
    if (entry->cmsg_level == SOL_SOCKET && entry->cmsg_type == SCM_TIMESTAMPNS) {
      timespec stamp{};
      std::memcpy(&stamp, CMSG_DATA(entry), sizeof stamp);
      at = Nanos{stamp.tv_sec} * 1'000'000'000 + stamp.tv_nsec;
    }
  }
  if (at == 0) at = realtime_now();
  into.append(bytes, static_cast<std::size_t>(n));
  return static_cast<std::size_t>(n) < kReadBytes ? Received::drained : Received::more;
}

// One answer, parsed as its bytes arrive: notes when its first event and its
// end arrived. Bytes past the answer stay buffered for the next one.
class AnswerParser {
 public:
  enum class Step { more, done, failed };

  void reset() {
    phase_ = Phase::head;
    first_event_ = 0;
    end_ = 0;
  }

  // `buffer_` has grown by bytes that arrived at `at`.
  Step advance(Nanos at) {
    for (;;) {
      switch (phase_) {
        case Phase::head: {
          const std::size_t head_end = buffer_.find("\r\n\r\n");
          if (head_end == std::string::npos)
            return buffer_.size() > kMaxHeadBytes ? Step::failed : Step::more;
          if (!take_head(head_end)) return Step::failed;
          break;
        }
        case Phase::chunk_size: {
          const std::size_t line_end = buffer_.find("\r\n");
          if (line_end == std::string::npos) return Step::more;
          left_ = std::strtoul(buffer_.c_str(), nullptr, 16);
          buffer_.erase(0, line_end + 2);
          phase_ = left_ == 0 ? Phase::last_line : Phase::chunk_data;
          break;
        }
        case Phase::chunk_data:
          if (buffer_.size() < left_ + 2) return Step::more;
          note_body(std::string_view(buffer_).substr(0, left_), at);
          buffer_.erase(0, left_ + 2);
          phase_ = Phase::chunk_size;
          break;
        case Phase::last_line:  // no trailers are expected
          if (buffer_.size() < 2) return Step::more;
          buffer_.erase(0, 2);
          return finish(at);
        case Phase::length_body:
          note_body(std::string_view(buffer_).substr(0, std::min(left_, buffer_.size())), at);
          if (buffer_.size() < left_) return Step::more;
          buffer_.erase(0, left_);
          return finish(at);
      }
    }
  }

  std::string& buffer() { return buffer_; }
  bool has_event() const { return first_event_ != 0; }
  Nanos first_event() const { return first_event_; }
  Nanos end() const { return end_; }

 private:
  enum class Phase { head, chunk_size, chunk_data, last_line, length_body };

  bool take_head(std::size_t head_end) {
    std::string head = buffer_.substr(0, head_end);
    buffer_.erase(0, head_end + 4);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!head.starts_with("http/1.1 200")) {
      std::fprintf(stderr, "answer: %s\n", head.substr(0, head.find("\r\n")).c_str());
      return false;
    }
    if (head.find("transfer-encoding: chunked") != std::string::npos) {
      phase_ = Phase::chunk_size;
      return true;
    }
    const std::size_t at = head.find("content-length: ");
    if (at == std::string::npos) return false;
    left_ = std::strtoul(head.c_str() + at + 16, nullptr, 10);
    phase_ = Phase::length_body;
    return true;
  }

  void note_body(std::string_view body, Nanos at) {
    if (first_event_ == 0 && body.find("data:") != std::string_view::npos) first_event_ = at;
  }

  Step finish(Nanos at) {
    end_ = at;
    return first_event_ != 0 ? Step::done : Step::failed;
  }

  std::string buffer_;
  Phase phase_ = Phase::head;
  std::size_t left_ = 0;
  Nanos first_event_ = 0;
  Nanos end_ = 0;
};

double percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// ---- time: back-to-back streams on each connection

struct Timed {
  std::vector<double> first, last;
};

class StreamLoop {
 public:
  StreamLoop(const Target& target, const std::string& request, int requests, Clock::time_point deadline,
             std::atomic<bool>& failed)
      : target_(target), request_(request), requests_(requests), deadline_(deadline), failed_(failed) {}

  // Runs `connections` connections to the end; false if one failed.
  bool run(int connections, Timed& timed) {
    poller_ = ::epoll_create1(0);
    if (poller_ < 0) return false;
    connections_.resize(static_cast<std::size_t>(connections));
    bool ok = true;
    for (auto& connection : connections_) {
      connection.fd = connect_to(target_.port);
      if (connection.fd < 0) {
        ok = false;
        break;
      }
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.ptr = &connection;
      ::epoll_ctl(poller_, EPOLL_CTL_ADD, connection.fd, &event);
      ++open_;
      if (!start(connection)) ok = false;
    }
    if (ok) ok = loop(timed);
    for (auto& connection : connections_)
      if (connection.fd >= 0) ::close(connection.fd);
    ::close(poller_);
    return ok;
  }

 private:
  struct Connection {
    int fd = -1;
    AnswerParser answer;
    std::string_view unsent;
    Nanos sent = 0;
    int answered = 0;
    Clock::time_point active;
  };

  bool start(Connection& connection) {
    connection.answer.reset();
    connection.active = Clock::now();
    connection.unsent = request_;
    connection.sent = realtime_now();
    return flush(connection);
  }

  bool flush(Connection& connection) {
    if (!send_some(connection.fd, connection.unsent)) return false;
    epoll_event event{};
    event.events = connection.unsent.empty() ? EPOLLIN : EPOLLIN | EPOLLOUT;
    event.data.ptr = &connection;
    return connection.unsent.empty() || ::epoll_ctl(poller_, EPOLL_CTL_MOD, connection.fd, &event) == 0;
  }

  void finish(Connection& connection) {
    ::epoll_ctl(poller_, EPOLL_CTL_DEL, connection.fd, nullptr);
    ::close(connection.fd);
    connection.fd = -1;
    --open_;
  }

  // Reads what arrived; false on a broken or failed answer.
  bool on_readable(Connection& connection, Timed& timed) {
    for (;;) {
      Nanos at = 0;
      const Received got = receive(connection.fd, connection.answer.buffer(), at);
      if (got == Received::none_yet) return true;
      if (got == Received::closed) return false;
      connection.active = Clock::now();
      const AnswerParser::Step step = connection.answer.advance(at);
      if (step == AnswerParser::Step::failed) return false;
      if (step == AnswerParser::Step::more) {
        if (got == Received::drained) return true;
        continue;
      }
      timed.first.push_back(micros(connection.sent, connection.answer.first_event()));
      timed.last.push_back(micros(connection.sent, connection.answer.end()));
      if (++connection.answered >= requests_ || Clock::now() >= deadline_) {
        finish(connection);
        return true;
      }
      if (!start(connection)) return false;
      if (got == Received::drained) return true;
    }
  }

  bool loop(Timed& timed) {
    std::vector<epoll_event> ready(kMaxReady);
    auto checked = Clock::now();
    while (open_ > 0) {
      if (failed_) return false;
      const int n = ::epoll_wait(poller_, ready.data(), kMaxReady, 1000);
      if (n < 0 && errno != EINTR) return false;
      for (int k = 0; k < n; ++k) {
        auto& connection = *static_cast<Connection*>(ready[k].data.ptr);
        if (connection.fd < 0) continue;
        if ((ready[k].events & EPOLLOUT) != 0 && !flush(connection)) return false;
        if ((ready[k].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0 && !on_readable(connection, timed))
          return false;
      }
      const auto now = Clock::now();
      if (now - checked >= std::chrono::seconds(1)) {
        checked = now;
        for (const auto& connection : connections_)
          if (connection.fd >= 0 && now - connection.active > std::chrono::milliseconds(kStallMs))
            return false;
      }
    }
    return true;
  }

  const Target& target_;
  const std::string& request_;
  int requests_;
  Clock::time_point deadline_;
  std::atomic<bool>& failed_;
  int poller_ = -1;
  int open_ = 0;
  std::vector<Connection> connections_;  // never resized once running: epoll holds their addresses
};

int time_streams(const Target& target, int connections, int requests, Clock::time_point deadline) {
  const std::string request = request_bytes(target);
  const int loops = std::min(connections, usable_cores());
  std::vector<Timed> timed(static_cast<std::size_t>(loops));
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  const auto began = Clock::now();
  for (int t = 0; t < loops; ++t) {
    const int share = connections / loops + (t < connections % loops ? 1 : 0);
    threads.emplace_back([&, t, share] {
      StreamLoop loop(target, request, requests, deadline, failed);
      if (!loop.run(share, timed[static_cast<std::size_t>(t)])) failed = true;
    });
  }
  for (auto& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  if (failed) {
    std::fprintf(stderr, "a stream failed\n");
    return 1;
  }
  std::vector<double> first, last;
  for (auto& part : timed) {
    first.insert(first.end(), part.first.begin(), part.first.end());
    last.insert(last.end(), part.last.begin(), part.last.end());
  }
  const std::size_t answers = first.size();
  std::printf("%.0f %.0f %.0f %.0f %zu %.0f %.3f\n", percentile(first, 0.5), percentile(first, 0.99),
              percentile(last, 0.5), percentile(last, 0.99), answers, static_cast<double>(answers) / seconds,
              cpu_seconds());
  return 0;
}

// ---- hold: many streams opened at once and kept open

// The requests go out from one thread, one after the other as fast as it can
// send (with `fresh`, each on a connection it opens just before); this thread
// watches every connection and notes when each first event arrived, so
// reading does not hold up the sending.
int hold_streams(const Target& target, int streams, int seconds, bool fresh) {
  const std::string request = request_bytes(target);
  const auto count = static_cast<std::size_t>(streams);
  std::vector<int> fds(count, -1);
  auto close_all = [&fds] {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  };
  const int poller = ::epoll_create1(0);
  // The connection's index and descriptor travel in its epoll entry.
  auto open = [&](std::size_t i) {
    fds[i] = connect_to(target.port);
    if (fds[i] < 0) return false;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = (std::uint64_t{i} << 32) | static_cast<std::uint32_t>(fds[i]);
    return ::epoll_ctl(poller, EPOLL_CTL_ADD, fds[i], &event) == 0;
  };
  if (!fresh) {
    for (std::size_t i = 0; i < count; ++i) {
      if (!open(i)) {
        std::fprintf(stderr, "stream %zu could not connect\n", i);
        close_all();
        return 1;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  std::vector<Nanos> sent(count), first(count);
  std::atomic<bool> sent_all{true};
  std::thread sender([&] {
    for (std::size_t i = 0; i < count; ++i) {
      sent[i] = realtime_now();
      if ((fresh && !open(i)) || !send_all(fds[i], request)) {
        sent_all = false;
        return;
      }
    }
  });
  std::vector<AnswerParser> answers(static_cast<std::size_t>(streams));
  int left = streams;
  std::vector<epoll_event> ready(kMaxReady);
  auto progressed = Clock::now();
  while (left > 0 && sent_all) {
    const int n = ::epoll_wait(poller, ready.data(), kMaxReady, 1000);
    if (n < 0 && errno != EINTR) break;
    if (n > 0) progressed = Clock::now();
    if (Clock::now() - progressed > std::chrono::milliseconds(kStallMs)) break;
    bool broken = false;
    for (int k = 0; k < n && !broken; ++k) {
      const std::size_t i = ready[k].data.u64 >> 32;
      const int fd = static_cast<int>(ready[k].data.u64 & 0xffffffffu);
      AnswerParser& answer = answers[i];
      for (;;) {  // later events stay unread until the end
        Nanos at = 0;
        const Received got = receive(fd, answer.buffer(), at);
        if (got == Received::none_yet) break;
        if (got == Received::closed || answer.advance(at) == AnswerParser::Step::failed) {
          broken = true;
          break;
        }
        if (answer.has_event()) {
          first[i] = answer.first_event();
          ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
          --left;
          break;
        }
        if (got == Received::drained) break;
      }
    }
    if (broken) break;
  }
  sender.join();
  ::close(poller);
  if (!sent_all || left > 0) {
    std::fprintf(stderr, "%s\n", sent_all ? "a stream got no first event" : "a request could not be sent");
    close_all();
    return 1;
  }
  std::vector<double> waits;
  for (std::size_t i = 0; i < sent.size(); ++i) waits.push_back(micros(sent[i], first[i]));
  const double span = micros(sent.front(), *std::max_element(first.begin(), first.end()));
  std::printf("open %d %.0f %.0f %.0f %.3f\n", streams, percentile(waits, 0.5), percentile(waits, 0.99), span,
              cpu_seconds());
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  close_all();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  const bool fresh = mode == "hold" && argc == 8 && std::string_view(argv[7]) == "fresh";
  if (argc != 7 && !(mode == "time" && argc == 8) && !fresh) {
    std::fprintf(stderr,
                 "usage: %s time PORT PATH MODEL CONNECTIONS REQUESTS [SECONDS]\n"
                 "       %s hold PORT PATH MODEL STREAMS SECONDS [fresh]\n",
                 argv[0], argv[0]);
    return 2;
  }
  const Target target{static_cast<unsigned short>(std::atoi(argv[2])), argv[3], argv[4]};
  const int count = std::atoi(argv[5]);
  const int last = std::atoi(argv[6]);
  if (count <= 0 || last < 0) return 2;
  if (mode == "time") {
    const auto deadline =
        argc == 8 ? Clock::now() + std::chrono::seconds(std::atoi(argv[7])) : Clock::time_point::max();
    return time_streams(target, count, last, deadline);
  }
  if (mode == "hold") return hold_streams(target, count, last, fresh);
  return 2;
}
