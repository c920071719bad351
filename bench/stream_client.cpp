// Streamed chat completions over HTTP/1.1 keep-alive connections on loopback,
// for the proxy benchmark.
//
//   stream_client time PORT PATH MODEL CONNECTIONS REQUESTS [SECONDS]
//     CONNECTIONS threads, each sending REQUESTS streamed requests one after the
//     other on its own connection (none started after SECONDS, if given).
//     Prints the time from sending a request to its first event ("data:" in the
//     body) and to the end of its body, p50 and p99 in microseconds, the answers
//     and the answers per second:
//     "first_p50 first_p99 last_p50 last_p99 answers per_second".
//   stream_client hold PORT PATH MODEL STREAMS SECONDS
//     connects STREAMS connections and gives the server half a second to take
//     them, then sends one streamed request on each, all at once, while another
//     thread reads them; once every one has its first event prints
//     "open STREAMS first_p50 first_p99" (microseconds from a request's sending
//     to its first event), keeps them SECONDS longer and closes them.
//
// Answers must be 200 with a chunked or content-length body. Every wait is
// bounded: a connection that stalls for 30 s fails the run.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kStallMs = 30'000;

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
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One answer read from a connection, piece by piece as it arrives.
class AnswerReader {
 public:
  explicit AnswerReader(int fd) : fd_(fd) {}

  // Reads one whole answer; records when the first event and the end arrived.
  bool read(Clock::time_point& first_event, Clock::time_point& end) {
    bool seen_event = false;
    auto note_body = [&](std::string_view body) {
      if (!seen_event && body.find("data:") != std::string_view::npos) {
        seen_event = true;
        first_event = Clock::now();
      }
    };
    std::size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return false;
    }
    const std::string head = lower(buffer_.substr(0, head_end));
    buffer_.erase(0, head_end + 4);
    if (!head.starts_with("http/1.1 200")) {
      std::fprintf(stderr, "answer: %s\n", head.substr(0, head.find("\r\n")).c_str());
      return false;
    }
    if (head.find("transfer-encoding: chunked") != std::string::npos) {
      for (;;) {
        std::size_t line_end;
        while ((line_end = buffer_.find("\r\n")) == std::string::npos) {
          if (!fill()) return false;
        }
        const std::size_t size = std::strtoul(buffer_.c_str(), nullptr, 16);
        buffer_.erase(0, line_end + 2);
        while (buffer_.size() < size + 2) {
          if (!fill()) return false;
        }
        if (size == 0) {  // no trailers are expected
          buffer_.erase(0, 2);
          break;
        }
        note_body(std::string_view(buffer_).substr(0, size));
        buffer_.erase(0, size + 2);
      }
    } else {
      const std::size_t at = head.find("content-length: ");
      if (at == std::string::npos) return false;
      const std::size_t length = std::strtoul(head.c_str() + at + 16, nullptr, 10);
      while (buffer_.size() < length) {
        if (!fill()) return false;
      }
      note_body(std::string_view(buffer_).substr(0, length));
      buffer_.erase(0, length);
    }
    end = Clock::now();
    return seen_event;
  }

  // True once the buffered body holds a first event (for holding streams open).
  bool has_event() const { return buffer_.find("data:") != std::string::npos; }

  bool fill() {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, kStallMs) != 1) return false;
    char bytes[16384];
    const ssize_t n = ::recv(fd_, bytes, sizeof bytes, 0);
    if (n <= 0) return false;
    buffer_.append(bytes, static_cast<std::size_t>(n));
    return true;
  }

 private:
  static std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
  }

  int fd_;
  std::string buffer_;
};

double percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

int time_streams(const Target& target, int connections, int requests, Clock::time_point deadline) {
  const std::string request = request_bytes(target);
  std::vector<std::vector<double>> firsts(connections), lasts(connections);
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  const auto began = Clock::now();
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      const int fd = connect_to(target.port);
      if (fd < 0) {
        failed = true;
        return;
      }
      AnswerReader reader(fd);
      for (int r = 0; r < requests && !failed && Clock::now() < deadline; ++r) {
        const auto start = Clock::now();
        Clock::time_point first, last;
        if (!send_all(fd, request) || !reader.read(first, last)) {
          failed = true;
          break;
        }
        firsts[c].push_back(std::chrono::duration<double, std::micro>(first - start).count());
        lasts[c].push_back(std::chrono::duration<double, std::micro>(last - start).count());
      }
      ::close(fd);
    });
  }
  for (auto& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  if (failed) {
    std::fprintf(stderr, "a stream failed\n");
    return 1;
  }
  std::vector<double> first, last;
  for (int c = 0; c < connections; ++c) {
    first.insert(first.end(), firsts[c].begin(), firsts[c].end());
    last.insert(last.end(), lasts[c].begin(), lasts[c].end());
  }
  std::printf("%.0f %.0f %.0f %.0f %zu %.0f\n", percentile(first, 0.5), percentile(first, 0.99),
              percentile(last, 0.5), percentile(last, 0.99), first.size(),
              static_cast<double>(first.size()) / seconds);
  return 0;
}

// The requests go out from this thread, one after the other as fast as it can
// send; a reader thread watches every connection and notes when each first
// event arrives, so a slow answer does not hold up the sending of the others.
int hold_streams(const Target& target, int streams, int seconds) {
  const std::string request = request_bytes(target);
  std::vector<int> fds;
  for (int i = 0; i < streams; ++i) {
    const int fd = connect_to(target.port);
    if (fd < 0) {
      std::fprintf(stderr, "stream %d could not connect\n", i);
      for (int open : fds) ::close(open);
      return 1;
    }
    fds.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int poller = ::epoll_create1(0);
  for (int i = 0; i < streams; ++i) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = static_cast<std::uint32_t>(i);
    ::epoll_ctl(poller, EPOLL_CTL_ADD, fds[i], &event);
  }
  std::vector<Clock::time_point> sent(streams), first(streams);
  bool all_seen = false;
  std::thread reader([&] {
    std::vector<AnswerReader> readers;
    readers.reserve(streams);
    for (int fd : fds) readers.emplace_back(fd);
    std::vector<bool> seen(streams, false);
    int left = streams;
    std::vector<epoll_event> ready(256);
    while (left > 0) {
      const int n = ::epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), kStallMs);
      if (n <= 0) return;
      for (int k = 0; k < n; ++k) {
        const auto i = ready[k].data.u32;
        if (seen[i]) {  // later events stay unread until the end
          epoll_event none{};
          ::epoll_ctl(poller, EPOLL_CTL_DEL, fds[i], &none);
          continue;
        }
        if (!readers[i].fill()) return;
        if (readers[i].has_event()) {
          first[i] = Clock::now();
          seen[i] = true;
          --left;
        }
      }
    }
    all_seen = true;
  });
  bool sent_all = true;
  for (int i = 0; i < streams && sent_all; ++i) {
    sent[i] = Clock::now();
    sent_all = send_all(fds[i], request);
  }
  reader.join();
  ::close(poller);
  if (!sent_all || !all_seen) {
    std::fprintf(stderr, "%s\n", sent_all ? "a stream got no first event" : "a request could not be sent");
    for (int fd : fds) ::close(fd);
    return 1;
  }
  std::vector<double> waits;
  for (int i = 0; i < streams; ++i)
    waits.push_back(std::chrono::duration<double, std::micro>(first[i] - sent[i]).count());
  std::printf("open %d %.0f %.0f\n", streams, percentile(waits, 0.5), percentile(waits, 0.99));
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  for (int fd : fds) ::close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (argc != 7 && !(mode == "time" && argc == 8)) {
    std::fprintf(stderr,
                 "usage: %s time PORT PATH MODEL CONNECTIONS REQUESTS [SECONDS]\n"
                 "       %s hold PORT PATH MODEL STREAMS SECONDS\n",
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
  if (mode == "hold") return hold_streams(target, count, last);
  return 2;
}
