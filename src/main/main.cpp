#include <curl/curl.h>

#include <csignal>
#include <cstdio>

#include "logging/fatal.hpp"
#include "logging/log.hpp"
#include "main/main_task.hpp"
#include "server/http/runtime.hpp"

#ifdef LORVANTA_WITH_JEMALLOC
// Read by jemalloc when it starts (MALLOC_CONF in the environment still
// overrides it). Freed pages are handed back to the system a second after they
// were freed, by one background thread that sleeps while there is nothing to
// hand back, so an idle service shrinks to its working size after a burst.
extern "C" const char* malloc_conf;
const char* malloc_conf =
    "background_thread:true,max_background_threads:1,dirty_decay_ms:1000,muzzy_decay_ms:0";
#endif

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
