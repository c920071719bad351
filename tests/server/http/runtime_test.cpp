/*
 * Checks that a one-worker runtime keeps running posted tasks after one throws a
 * std::runtime_error and the next throws an int: the third task must run within 20 seconds.
 */
#include "server/http/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <stdexcept>

namespace lorvanta::http {
namespace {

TEST(Runtime, AWorkerRunsOnAfterATaskThrows) {
  auto runtime = Runtime::create(1);
  ASSERT_TRUE(runtime.has_value()) << runtime.error();
  auto worker = (*runtime)->next_worker();
  boost::asio::post(worker, [] { throw std::runtime_error("task failure"); });
  boost::asio::post(worker, [] { throw 7; });
  std::promise<void> ran;
  boost::asio::post(worker, [&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

}  // namespace
}  // namespace lorvanta::http
