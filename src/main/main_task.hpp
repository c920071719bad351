#pragma once
// The start-up sequence: command line, configuration, logging, the two start-up
// lines, the server record, then serving until it fails.

#include <expected>

#include "main/main_error.hpp"
#include "server/http/runtime.hpp"

namespace lorvanta::startup {

// Ends the process itself for help, version and usage errors.
std::expected<void, MainError> async_main(int argc, char** argv, http::Runtime& runtime);

}  // namespace lorvanta::startup
