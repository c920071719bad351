#pragma once
// Handlers the transport tests talk to, and what they saw.
//   /hello              200 "hello"
//   /echo               pulls the whole body: 200 with it, or on a receive
//                       failure 400 "Failed to buffer the request body: {}"
//   /headers            200 with the number of request headers
//   /stream?n=K         K chunks "chunk i\n" (with empty pieces between them)
//   /abort              two chunks, then the stream fails
//   /ready-stream?n=K,  the same, every piece ready at once (as from an
//   /ready-abort        upstream that sent them together)
//   /hold               one chunk, then nothing more for 20 s, even if the
//                       pull is cancelled
//   /silent             one chunk, then nothing more until the pull is
//                       cancelled; records "released" when the body is destroyed
//   /throw              the handler throws
//   /throw-midway       one chunk, then the stream throws
//   /drop               waits on an operation whose completion throws
//   /gate?n=N           answers 200 once N requests wait in it at once
//                       (504 if they never do)

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/http/exchange.hpp"

namespace lorvanta::http::testing {

class Probe {
 public:
  // "end <bytes>" or "error <message>" for each body that /echo pulled.
  void record(std::string outcome);
  // The next outcome not yet taken, waiting for it if need be (nullopt after 20 s).
  std::optional<std::string> next_outcome();

  // Waits until `n` callers wait here at once; false if they never do.
  boost::asio::awaitable<bool> gate(std::size_t n);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> outcomes_;
  std::size_t taken_ = 0;
  std::size_t arrived_ = 0;
  bool open_ = false;
  std::vector<std::pair<boost::asio::any_io_executor, std::shared_ptr<boost::asio::steady_timer>>> waiters_;
};

Handler make_test_handler(std::shared_ptr<Probe> probe);

}  // namespace lorvanta::http::testing
