/*
 * Quotes the path's native string with text::quote_path for log lines.
 */
#include "main/path_debug.hpp"

#include "text/debug_quote.hpp"

namespace lorvanta::startup {

std::string path_debug(const std::filesystem::path& path) { return text::quote_path(path.native()); }

}  // namespace lorvanta::startup
