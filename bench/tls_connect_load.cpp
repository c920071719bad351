// New TLS connections per second through the service's outgoing client, and
// what each costs the client process, against a local TLS upstream that closes
// every connection after its answer, so each request opens a connection of its
// own.
//
//   tls_connect_load serve CERT KEY THREADS
//     the upstream: on 127.0.0.1 (any free port, printed as "listening on
//     127.0.0.1:PORT"), it answers every POST with a small JSON and
//     "connection: close", then ends the TLS session; "x-tls-resumed: 1" says
//     the handshake resumed an earlier session.
//   tls_connect_load client URL CA_FILE CONNECTIONS CONCURRENCY
//     the service's client (its settings, trusting CA_FILE alone as it trusts
//     the system bundle: a file, no folder), CONCURRENCY requests at a time on
//     one io_context.
//   tls_connect_load bare URL CA_FILE CONNECTIONS default|none
//     a bare libcurl easy handle, one request after the other, trusting
//     CA_FILE, with libcurl's default CA path, or none (which lets libcurl keep
//     the loaded store between connections).
// The client modes print connections per second, this process's CPU time
// (getrusage: user and system) per connection, and how many handshakes resumed
// a session. A tenth of the connections (at most 200) go first as a warm-up.

#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/curl_http_client.hpp"

namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The request body every client sends; the upstream reads it to its length and ignores its
// content.
constexpr std::string_view kBody = R"({"model":"bench-model","messages":[{"role":"user","content":"hi"}]})";
// The fixed answer body; its size becomes the answer's content-length.
constexpr std::string_view kCompletion =
    R"({"id":"chatcmpl-bench","object":"chat.completion","created":1765800000,"model":"bench-model",)"
    R"("choices":[{"index":0,"message":{"role":"assistant","content":"The answer is forty-two."},)"
    R"("finish_reason":"stop"}],"usage":{"prompt_tokens":12,"completion_tokens":6,"total_tokens":18}})";

// ---- the upstream

asio::awaitable<void> serve_one(tcp::socket socket, ssl::context& tls) {
  using asio::as_tuple;
  using asio::use_awaitable;
  ssl::stream<tcp::socket> stream(std::move(socket), tls);
  // as_tuple returns errors as values instead of throwing, so every failure below simply ends this
  // connection's coroutine and closes the socket.
  auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, as_tuple(use_awaitable));
  if (ec) co_return;
  std::string buffer;
  // head is the count of bytes up to and including the blank line, but buffer may already hold
  // more, the start of the body.
  auto [read_ec, head] = co_await asio::async_read_until(stream, asio::dynamic_buffer(buffer), "\r\n\r\n",
                                                         as_tuple(use_awaitable));
  if (read_ec) co_return;
  // A lower-cased copy of the head lets the header be found whatever its case; 16 is the length of
  // "content-length: ", so exactly one space must follow the colon, and a missing header means a
  // length of 0.
  std::string lower = buffer.substr(0, head);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t at = lower.find("content-length: ");
  const std::size_t length = at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + 16, nullptr, 10);
  // Bodies over 1 MiB (1 << 20 bytes) are refused by closing the connection.
  if (length > (1 << 20)) co_return;
  // Only the rest of the body is read: with head 120, length 68 and 150 bytes already buffered, 38
  // more are read.
  if (buffer.size() < head + length) {
    auto [body_ec, n] = co_await asio::async_read(stream, asio::dynamic_buffer(buffer),
                                                  asio::transfer_exactly(head + length - buffer.size()),
                                                  as_tuple(use_awaitable));
    if (body_ec) co_return;
  }
  // Checked after the handshake, so it reports whether this connection resumed a session rather
  // than making a full handshake.
  const bool resumed = SSL_session_reused(stream.native_handle()) == 1;
  // connection: close, together with the shutdown below, makes every client open a new connection
  // per request.
  const std::string answer =
      "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\nconnection: close\r\n"
      "x-tls-resumed: " +
      std::string(resumed ? "1" : "0") + "\r\ncontent-length: " + std::to_string(kCompletion.size()) +
      "\r\n\r\n" + std::string(kCompletion);
  auto [write_ec, w] = co_await asio::async_write(stream, asio::buffer(answer), as_tuple(use_awaitable));
  if (write_ec) co_return;
  co_await stream.async_shutdown(as_tuple(use_awaitable));  // ends when the client closes too
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, ssl::context& tls) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) continue;  // e.g. out of descriptors for a moment
    // Each connection gets its own detached coroutine, so accepting goes on while it is served;
    // tls is shared by reference and lives in serve's frame for as long as the context runs.
    asio::co_spawn(acceptor.get_executor(), serve_one(std::move(socket), tls), asio::detached);
  }
}

int serve(const char* certificate, const char* key, int threads) {
  // threads is the concurrency hint and the number of threads that run the context; main never
  // passes less than 1.
  asio::io_context context(threads);
  ssl::context tls(ssl::context::tls_server);
  boost::system::error_code ec;
  tls.use_certificate_chain_file(certificate, ec);
  // The key is loaded only if the chain loaded, so one error code reports whichever step failed
  // first.
  if (!ec) tls.use_private_key_file(key, ssl::context::pem, ec);
  if (ec) {
    std::fprintf(stderr, "certificate or key: %s\n", ec.message().c_str());
    return 1;
  }
  // Port 0 lets the system choose a free port, which is read back from local_endpoint.
  tcp::acceptor acceptor(context, {asio::ip::make_address_v4("127.0.0.1"), 0});
  acceptor.listen(asio::socket_base::max_listen_connections);
  std::printf("listening on 127.0.0.1:%u\n", acceptor.local_endpoint().port());
  // Flushed so that a reader on a pipe sees the port before run blocks.
  std::fflush(stdout);
  asio::co_spawn(context, accept_loop(acceptor, tls), asio::detached);
  std::vector<std::thread> pool;
  // threads - 1 extra threads plus the calling one; the accept loop always keeps work pending, so
  // run does not return on its own.
  for (int t = 1; t < threads; ++t) pool.emplace_back([&context] { context.run(); });
  context.run();
  for (auto& thread : pool) thread.join();
  return 0;
}

// ---- the clients

struct Tally {
  // Successful requests, and how many of them the upstream marked as resumed.
  std::size_t connections = 0;
  std::size_t resumed = 0;
};

// Converts a timeval to seconds: tv_sec 1 and tv_usec 500000 give 1.5.
double cpu_seconds(const rusage& usage, bool user) {
  const timeval& t = user ? usage.ru_utime : usage.ru_stime;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs `measured` and prints what it cost.
template <class F>
void report(const char* name, std::size_t connections, F measured) {
  rusage before{}, after{};
  // RUSAGE_SELF covers the whole process, so the work done by the client and by libcurl on every
  // thread counts.
  getrusage(RUSAGE_SELF, &before);
  const auto began = Clock::now();
  const Tally tally = measured(connections);
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  getrusage(RUSAGE_SELF, &after);
  // Microseconds per connection: 2 s of user time over 10000 connections gives 200.
  const double user = (cpu_seconds(after, true) - cpu_seconds(before, true)) * 1e6 / connections;
  const double system = (cpu_seconds(after, false) - cpu_seconds(before, false)) * 1e6 / connections;
  std::printf(
      "%-52s %7.0f connections/s, %7.0f us CPU per connection (user %.0f, system %.0f), resumed %zu of %zu\n",
      name, static_cast<double>(connections) / seconds, user + system, user, system, tally.resumed,
      tally.connections);
}

Tally through_client(asio::io_context& context, lorvanta::client::HttpClient& client, const std::string& url,
                     std::size_t connections, std::size_t concurrency) {
  Tally tally;
  // The coroutines share started and running without a lock, since they all run on one thread;
  // running counts the coroutines still looping.
  std::size_t started = 0, running = concurrency;
  auto loop = [&]() -> asio::awaitable<void> {
    while (started < connections) {
      // Each slot is claimed before the await, so the coroutines together make exactly
      // `connections` requests.
      ++started;
      lorvanta::client::OutgoingRequest request;
      request.url = url;
      request.headers.add("content-type", "application/json");
      request.body = std::string(kBody);
      auto fetched = co_await client.fetch(std::move(request));
      if (!fetched || fetched->status != 200 || !fetched->body) {
        std::fprintf(stderr, "a request failed: %s\n",
                     fetched ? "" : (fetched.error().message + " " + fetched.error().debug).c_str());
        // Any single failure ends the whole benchmark with status 1.
        std::exit(1);
      }
      ++tally.connections;
      const std::string* resumed = fetched->headers.find("x-tls-resumed");
      if (resumed != nullptr && *resumed == "1") ++tally.resumed;
    }
    // The last coroutine to finish stops the context, so run returns even if other work is still
    // queued on it.
    if (--running == 0) context.stop();
  };
  // When concurrency exceeds connections, the extra coroutines leave the loop at once and only
  // count down running.
  for (std::size_t i = 0; i < concurrency; ++i) asio::co_spawn(context, loop, asio::detached);
  // Clears the stop left by the previous call (the warm-up); without it, run would return at once.
  context.restart();
  context.run();
  return tally;
}

int client_mode(const std::string& url, const std::string& ca_file, std::size_t connections,
                std::size_t concurrency) {
  // One thread runs the client and every request coroutine.
  asio::io_context context(1);
  // The service's client settings, and the given authorities.
  lorvanta::client::ClientSettings settings;
  settings.whole_exchange_timeout = std::chrono::seconds(120);
  settings.connect_timeout = std::chrono::seconds(10);
  settings.idle_max_age = std::chrono::seconds(30);
  settings.tcp_keepalive = std::chrono::seconds(15);
  settings.ca_file = ca_file;
  auto made = lorvanta::client::CurlHttpClient::create(settings, {&context});
  if (!made) {
    std::fprintf(stderr, "the client could not be built: %s\n", made.error().c_str());
    return 1;
  }
  auto& client = **made;
  // Warm-up of min(n / 10 + 1, 200) requests, run outside report so it is not measured: 1000 gives
  // 101, 5000 gives 200.
  through_client(context, client, url, std::min<std::size_t>(connections / 10 + 1, 200), concurrency);
  const std::string name = "service client, " + std::to_string(concurrency) + " at a time";
  report(name.c_str(), connections,
         [&](std::size_t n) { return through_client(context, client, url, n, concurrency); });
  return 0;
}

// libcurl calls this once per header line, with size * count bytes; returning that full count lets
// the transfer go on. The prefix match is case-sensitive and needs exactly the upstream's
// spelling.
std::size_t keep_header(char* data, std::size_t size, std::size_t count, void* resumed) {
  if (std::string_view(data, size * count).starts_with("x-tls-resumed: 1"))
    ++*static_cast<std::size_t*>(resumed);
  return size * count;
}
// The answer body is read and dropped.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

int bare_mode(const std::string& url, const std::string& ca_file, std::size_t connections, bool ca_path) {
  // One easy handle is reused for every request, one after another.
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return 1;
  // The header list must stay alive until the last perform; it is freed only at the end.
  curl_slist* headers = curl_slist_append(nullptr, "content-type: application/json");
  std::size_t resumed = 0;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  // With no size given, libcurl takes the body's length with strlen; kBody views a string literal,
  // which ends in a null.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, kBody.data());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &keep_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &resumed);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // An empty proxy string keeps libcurl from using a proxy named in the environment.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
  // A null CA path turns off libcurl's default certificate directory, leaving CA_FILE alone.
  if (!ca_path) curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  auto perform = [&](std::size_t n) {
    // Reset on each call, so resumptions counted in the warm-up do not carry into the measured
    // run.
    resumed = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const CURLcode rc = curl_easy_perform(easy);
      long status = 0;
      // status stays 0 when no answer arrived.
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      if (rc != CURLE_OK || status != 200) {
        std::fprintf(stderr, "a request failed: %s\n", curl_easy_strerror(rc));
        std::exit(1);
      }
    }
    return Tally{n, resumed};
  };
  perform(std::min<std::size_t>(connections / 10 + 1, 200));
  report(ca_path ? "bare libcurl, 1 at a time, default CA path" : "bare libcurl, 1 at a time, no CA path",
         connections, perform);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  // A thread count that is missing, zero or negative becomes 1.
  if (mode == "serve" && argc == 5) return serve(argv[2], argv[3], std::max(1, std::atoi(argv[4])));
  if ((mode == "client" || mode == "bare") && argc == 6) {
    // Text that is not a number parses as 0 and is refused with status 2.
    const std::size_t connections = std::strtoul(argv[4], nullptr, 10);
    if (connections == 0) return 2;
    // Initialised once, before any handle or client exists, and cleaned up after both client modes
    // have finished.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int status;
    if (mode == "client") {
      const std::size_t concurrency = std::strtoul(argv[5], nullptr, 10);
      status = concurrency == 0 ? 2 : client_mode(argv[2], argv[3], connections, concurrency);
    } else {
      const std::string_view path = argv[5];
      // Only "default" and "none" are accepted; anything else exits with status 2.
      status = path != "default" && path != "none"
                   ? 2
                   : bare_mode(argv[2], argv[3], connections, path == "default");
    }
    curl_global_cleanup();
    return status;
  }
  std::fprintf(stderr,
               "usage: %s serve CERT KEY THREADS\n"
               "       %s client URL CA_FILE CONNECTIONS CONCURRENCY\n"
               "       %s bare URL CA_FILE CONNECTIONS default|none\n",
               argv[0], argv[0], argv[0]);
  // Any other argument list prints the usage text and exits with status 2.
  return 2;
}
