/*
 * Owns the service's event loops: one main io_context, driven by the caller, and one io_context
 * per worker, each run by its own thread. Workers are handed out round-robin through an atomic
 * counter. Teardown stops and joins the workers before any pending task is dropped. It then drops
 * what is left in every context while all of them still exist.
 */
#include "server/http/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <exception>
#include <optional>

#include "logging/log.hpp"

namespace lorvanta::http {

// An io_context whose pending work can be dropped before any context is
// destroyed: a task on one worker may hold I/O objects of another.
class Runtime::Context : public boost::asio::io_context {
 public:
  // Hint 1 tells Asio a single thread runs this context. Workers take a work guard so run() keeps
  // waiting for work rather than returning when idle.
  explicit Context(bool keep_running) : boost::asio::io_context(1) {
    if (keep_running) guard_.emplace(boost::asio::make_work_guard(*this));
  }
  void drop_pending() {
    guard_.reset();
    shutdown();
  }

 private:
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
};

Runtime::Runtime() : main_(std::make_unique<Context>(false)) {}

boost::asio::io_context& Runtime::main_context() noexcept { return *main_; }

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::create(std::size_t workers) {
  // hardware_concurrency() may report 0, hence the floor of one.
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  std::unique_ptr<Runtime> runtime(new Runtime());
  try {
    runtime->workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) runtime->workers_.push_back(std::make_unique<Context>(true));
    for (std::size_t i = 0; i < workers; ++i) {
      Context& context = *runtime->workers_[i];
      // Capturing by reference is sound because each Context lives in its own unique_ptr, which
      // keeps it at one address while workers_ grows.
      runtime->threads_.emplace_back([&context] {
        lorvanta::log::thread_number();
        context.run();
      });
    }
  } catch (const std::exception& e) {
    // Returning drops the half-built runtime, whose destructor stops and joins any threads already
    // started.
    return std::unexpected(std::string(e.what()));
  }
  return runtime;
}

Runtime::~Runtime() {
  for (auto& context : workers_) context->stop();
  for (auto& thread : threads_) thread.join();
  main_->stop();
  // shutdown() destroys the handlers still queued. Every context is stopped and its threads joined
  // first, so nothing runs while they go.
  main_->drop_pending();
  for (auto& context : workers_) context->drop_pending();
}

std::vector<boost::asio::io_context*> Runtime::worker_contexts() const {
  std::vector<boost::asio::io_context*> contexts;
  contexts.reserve(workers_.size());
  for (const auto& context : workers_) contexts.push_back(context.get());
  return contexts;
}

boost::asio::any_io_executor Runtime::next_worker() noexcept {
  // Relaxed order is enough, since only the spread matters: with 4 workers, n = 5 picks worker 1,
  // and wrap-around of the counter keeps the modulo valid.
  std::size_t n = next_.fetch_add(1, std::memory_order_relaxed);
  return workers_[n % workers_.size()]->get_executor();
}

}  // namespace lorvanta::http
