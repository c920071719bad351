#pragma once
// One runtime with two workers for the tests of a test program, started on first
// use and kept until the program ends, so it outlives every client built on it.

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "server/http/runtime.hpp"

namespace lorvanta::testing {

inline http::Runtime& shared_runtime() {
  static std::unique_ptr<http::Runtime> runtime = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto made = http::Runtime::create(2);
    if (!made) std::abort();
    return std::move(*made);
  }();
  return *runtime;
}

}  // namespace lorvanta::testing
