/*
 * Shared helpers the HTTP adapters use on a handler's response: filtering out transport headers,
 * rejecting header text that could split a message, deciding whether a status may carry a body,
 * and producing the Date header text. The date is formatted by hand into a per-thread buffer and
 * rebuilt only when the wall-clock second changes.
 */
#include "server/http/response_rules.hpp"

#include <array>
#include <ctime>

#include "server/http/exchange.hpp"
#include "text/ascii_case.hpp"

namespace lorvanta::http {

bool is_transport_header(std::string_view name) noexcept {
  static constexpr std::array<std::string_view, 7> names = {
      "content-length", "transfer-encoding", "connection", "keep-alive", "proxy-connection", "upgrade", "te"};
  for (std::string_view n : names) {
    // Compared without regard to ASCII case, so "Content-Length" and "TE" match as well.
    if (text::equals_ignoring_ascii_case(n, name)) return true;
  }
  return false;
}

bool is_safe_header_text(std::string_view text) noexcept {
  // The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would
  // stop at the NUL and hold only CR and LF.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// 1xx (anything under 200), 204 and 304 give false; 200 or 404 give true.
bool status_allows_body(unsigned status) noexcept { return status >= 200 && status != 204 && status != 304; }

std::string_view http_date() noexcept {
  static constexpr std::array<std::string_view, 7> days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // -1 makes the first call on each thread format; after that only a change of second rebuilds the
  // text.
  thread_local std::time_t cached_second = -1;
  thread_local std::array<char, 29> text{};
  std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    std::tm t{};
    gmtime_r(&now, &t);
    auto two = [](char* at, int v) {
      at[0] = static_cast<char>('0' + v / 10);
      at[1] = static_cast<char>('0' + v % 10);
    };
    std::string_view day = days[static_cast<std::size_t>(t.tm_wday)];
    std::string_view month = months[static_cast<std::size_t>(t.tm_mon)];
    char* p = text.data();
    p[0] = day[0], p[1] = day[1], p[2] = day[2], p[3] = ',', p[4] = ' ';
    two(p + 5, t.tm_mday);
    p[7] = ' ', p[8] = month[0], p[9] = month[1], p[10] = month[2], p[11] = ' ';
    int year = t.tm_year + 1900;
    // The year is written as two pairs of digits: year / 100 % 100 gives the first two and year %
    // 100 the last two, so 1999 becomes "19" then "99".
    two(p + 12, year / 100 % 100);
    two(p + 14, year % 100);
    p[16] = ' ';
    two(p + 17, t.tm_hour);
    p[19] = ':';
    two(p + 20, t.tm_min);
    p[22] = ':';
    two(p + 23, t.tm_sec);
    p[25] = ' ', p[26] = 'G', p[27] = 'M', p[28] = 'T';
    cached_second = now;
  }
  return {text.data(), text.size()};
}

}  // namespace lorvanta::http
