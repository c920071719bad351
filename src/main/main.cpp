#include <curl/curl.h>

#include <csignal>
#include <cstdio>

#include "logging/fatal.hpp"
#include "logging/log.hpp"
#include "main/main_task.hpp"
#include "server/http/runtime.hpp"

int main(int argc, char** argv) {
  using namespace lorvanta;
  log::thread_number();  // the main thread is number 1
  // A peer that went away is an error on that write, not the end of the process.
  std::signal(SIGPIPE, SIG_IGN);

  // Once, before any thread exists: libcurl's global state is not thread-safe to set up.
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) log::fatal("Failed initialising libcurl");

  auto runtime = http::Runtime::create();
  if (!runtime) log::fatal("Failed building the Runtime: " + runtime.error());

  auto outcome = startup::async_main(argc, argv, **runtime);
  runtime->reset();  // pending tasks are dropped

  if (!outcome) {
    std::fprintf(stderr, "Error: %s\n", outcome.error().debug_string().c_str());
    curl_global_cleanup();
    return 1;
  }
  curl_global_cleanup();
  return 0;
}
