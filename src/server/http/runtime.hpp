#pragma once
// The service's threads: the main thread's io_context, which the caller drives
// (the accept loop runs there), and a pool of worker threads, each running an
// io_context of its own, on which connections and their handlers run.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lorvanta::http {

class Runtime {
 public:
  // Starts `workers` worker threads (0: one per logical processor). Each worker
  // takes its log thread number as its first act, so log lines number the
  // threads in the order they start (so the main thread should have taken its
  // number before). The error is the cause of a thread that could not be started.
  static std::expected<std::unique_ptr<Runtime>, std::string> create(std::size_t workers = 0);

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops the workers, joins them and drops every task still pending.
  ~Runtime();

  // The main thread's context. Nothing runs it but the caller: run() it (or
  // run_one() in a loop) on the main thread, e.g. with co_spawn(main_context(),
  // serve(...), ...).
  // Destroy I/O objects of this context (the acceptor) before the runtime.
  boost::asio::io_context& main_context() noexcept;

  // A worker's executor, handed out round-robin. Everything spawned on one
  // executor runs on that one thread, so work spawned there needs no strand.
  boost::asio::any_io_executor next_worker() noexcept;

  std::size_t worker_count() const noexcept { return workers_.size(); }

  // Every worker's context, in order; for services that keep state per worker.
  std::vector<boost::asio::io_context*> worker_contexts() const;

 private:
  class Context;
  Runtime();

  std::unique_ptr<Context> main_;
  std::vector<std::unique_ptr<Context>> workers_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace lorvanta::http
