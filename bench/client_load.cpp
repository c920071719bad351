// Requests per second and mean/p99 time of a small POST to a loopback upstream:
// a bare libcurl loop, then the service's client called on the origin's home
// worker, on another worker (the hand-over), and from every worker at once.
// Usage: client_load [requests per run, default 20000]

#include <curl/curl.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "client/curl_http_client.hpp"
#include "server/http/runtime.hpp"
#include "support/mock_upstream.hpp"

namespace {

using namespace lorvanta;
using Clock = std::chrono::steady_clock;
constexpr const char* kBody = R"({"model":"m","messages":[{"role":"user","content":"hi"}]})";

struct Figures {
  std::vector<double> micros;  // one per request
  double seconds = 0;
};

// Takes the figures by value, so the sort below reorders a private copy. With 20000 samples the
// p99 index is 20000 * 99 / 100 = 19800, the 19801st smallest time.
void report(const char* name, Figures f) {
  std::sort(f.micros.begin(), f.micros.end());
  const double mean = std::accumulate(f.micros.begin(), f.micros.end(), 0.0) / f.micros.size();
  const double p99 = f.micros[std::min(f.micros.size() - 1, f.micros.size() * 99 / 100)];
  // Requests per second is the sample count over the run's wall-clock seconds, so time spent
  // starting or joining threads lowers it.
  std::printf("%-44s %9.0f req/s   mean %7.1f us   p99 %7.1f us\n", name, f.micros.size() / f.seconds, mean,
              p99);
}

// Returning size * count tells libcurl that every byte was taken. A smaller return would make
// libcurl end the transfer with an error.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// One easy handle per thread, reused, so its connection stays open.
Figures bare_curl(const std::string& url, std::size_t requests, std::size_t threads) {
  Figures figures;
  // Each thread appends only to its own vector, so no lock is needed. The vectors are merged after
  // every thread has joined.
  std::vector<std::vector<double>> per(threads);
  const auto start = Clock::now();
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      CURL* easy = curl_easy_init();
      curl_slist* headers = curl_slist_append(nullptr, "content-type: application/json");
      // An empty "Expect:" stops libcurl from sending that header, so a POST never waits for a
      // 100-continue answer.
      headers = curl_slist_append(headers, "Expect:");
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
      // libcurl does not copy POSTFIELDS data. kBody is a string literal and outlives the handle.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, kBody);
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
      // Keeps libcurl from using signals, which is needed when several threads run transfers.
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
      // An empty proxy string turns off any proxy taken from the environment, so requests go
      // straight to loopback.
      curl_easy_setopt(easy, CURLOPT_PROXY, "");
      // Each thread sends requests / threads requests. With 20000 requests and 3 threads that is
      // 6666 each, 19998 in all.
      for (std::size_t i = 0; i < requests / threads; ++i) {
        const auto began = Clock::now();
        curl_easy_perform(easy);
        per[t].push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());
      }
      curl_slist_free_all(headers);
      curl_easy_cleanup(easy);
    });
  }
  for (auto& thread : pool) thread.join();
  // Measured after every join, so the run's seconds cover the slowest thread.
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& p : per) figures.micros.insert(figures.micros.end(), p.begin(), p.end());
  return figures;
}

// The client and URL are taken by value, so the coroutine frame keeps its own copies while it runs
// on a worker.
boost::asio::awaitable<std::vector<double>> client_loop(std::shared_ptr<client::HttpClient> http,
                                                        std::string url, std::size_t requests) {
  std::vector<double> micros;
  micros.reserve(requests);
  for (std::size_t i = 0; i < requests; ++i) {
    // A fresh request is built each time because fetch takes it by move.
    client::OutgoingRequest request;
    request.url = url;
    request.headers.add("content-type", "application/json");
    request.body = kBody;
    const auto began = Clock::now();
    auto fetched = co_await http->fetch(std::move(request));
    // Any failed fetch, or one with no body, ends the process, so a reported figure never includes
    // failed requests.
    if (!fetched || !fetched->body) {
      std::fprintf(stderr, "request failed\n");
      std::exit(1);
    }
    // The time spans from just before fetch to resumption, so any hand-over between workers falls
    // inside it.
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());
  }
  co_return micros;
}

// `callers` coroutines, one per listed worker, each sending its share in turn.
Figures through_client(http::Runtime& runtime, const std::shared_ptr<client::HttpClient>& http,
                       const std::string& url, std::size_t requests,
                       const std::vector<std::size_t>& workers) {
  Figures figures;
  std::vector<std::future<std::vector<double>>> results;
  const auto start = Clock::now();
  for (std::size_t worker : workers) {
    // at() throws for a worker index the runtime does not have. use_future turns each coroutine's
    // result into a future this thread can wait on.
    results.push_back(boost::asio::co_spawn(*runtime.worker_contexts().at(worker),
                                            client_loop(http, url, requests / workers.size()),
                                            boost::asio::use_future));
  }
  // get() blocks the calling thread, which is not one of the runtime's workers, until that
  // caller's coroutine has finished.
  for (auto& r : results) {
    auto micros = r.get();
    figures.micros.insert(figures.micros.end(), micros.begin(), micros.end());
  }
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t requests = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  {
    testing::MockUpstream upstream;
    const std::string url = upstream.url();
    // Clamps the thread and worker count to 2 through 4. A hardware_concurrency of 0 or 1 gives 2,
    // and 8 gives 4.
    const std::size_t all = std::max(2u, std::min(4u, std::thread::hardware_concurrency()));
    std::printf("%zu small POSTs per run to a loopback HTTP/1.1 upstream, connections kept open\n", requests);

    bare_curl(url, 200, 1);  // warm-up
    report("bare libcurl easy loop, 1 thread", bare_curl(url, requests, 1));

    // Exactly two workers, so 1 - home below always names the worker that is not the URL's home.
    auto runtime = http::Runtime::create(2);
    auto made = client::CurlHttpClient::create({}, (*runtime)->worker_contexts(), {});
    if (!runtime || !made) return 1;
    std::shared_ptr<client::HttpClient> http = *made;
    const std::size_t home = *(*made)->home_worker(url);
    // Sends 200 requests to open connections before the first timed run.
    through_client(**runtime, http, url, 200, {home});  // warm-up
    report("client, caller on the home worker", through_client(**runtime, http, url, requests, {home}));
    report("client, caller on another worker (hand-over)",
           through_client(**runtime, http, url, requests, {1 - home}));

    report(("bare libcurl easy loops, " + std::to_string(all) + " threads").c_str(),
           bare_curl(url, requests, all));
    auto wide = http::Runtime::create(all);
    auto wide_client = client::CurlHttpClient::create({}, (*wide)->worker_contexts(), {});
    if (!wide || !wide_client) return 1;
    std::vector<std::size_t> every(all);
    // Fills every with 0, 1, …, all - 1, one caller per worker.
    std::iota(every.begin(), every.end(), 0);
    through_client(**wide, *wide_client, url, 200, every);
    report(("client, one caller on each of " + std::to_string(all) + " workers").c_str(),
           through_client(**wide, *wide_client, url, requests, every));
    // Drops the shown references to both clients before the runtimes and the upstream are
    // destroyed at the end of the block.
    wide_client->reset();
    made->reset();
    http.reset();
  }
  // Comes after every easy handle and client is gone, since libcurl must not be in use during
  // global cleanup.
  curl_global_cleanup();
  return 0;
}
