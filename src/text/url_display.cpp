/*
 * Removes user information from a url by keeping the scheme and "://" and resuming after the last
 * "@" inside the authority.
 */
#include "text/url_display.hpp"

namespace lorvanta::text {

std::string url_for_display(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  const std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const std::size_t authority_end = url.find_first_of("/?#", authority);
  const std::size_t at = url.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(url);
  std::string shown(url.substr(0, authority));
  shown += url.substr(at + 1);
  return shown;
}

}  // namespace lorvanta::text
