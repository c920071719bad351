#pragma once
// Splits a request target ("/path?query", or the absolute form
// "http://host/path?query") into its path and query.

#include <string>
#include <string_view>

namespace lorvanta::http {

inline void split_target(std::string_view target, std::string& path, std::string& query) {
  if (!target.starts_with('/')) {
    std::size_t scheme = target.find("://");
    if (scheme != std::string_view::npos) {
      std::size_t slash = target.find_first_of("/?", scheme + 3);
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
  }
  std::size_t mark = target.find('?');
  path.assign(target.substr(0, mark));
  if (path.empty()) path = "/";
  query.assign(mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1));
}

}  // namespace lorvanta::http
