/*
 * Renders a response head into `out`, replacing what it held: the status line, the handler's
 * header fields that pass the transport and text checks, a date when the handler gave none, the
 * framing fields, and a connection field when the default must be overridden.
 */
#include "server/http/http1_response_head.hpp"

#include <array>
#include <boost/beast/http/status.hpp>
#include <charconv>
#include <ostream>  // Beast's status header uses it without including it

#include "server/http/response_rules.hpp"
#include "text/ascii_case.hpp"

namespace lorvanta::http {
namespace {

void append_number(std::string& out, std::uint64_t number) {
  // A 64-bit number has at most 20 decimal digits, so 24 characters always suffice; on a
  // conversion error nothing is appended.
  std::array<char, 24> digits;
  auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), number);
  if (error == std::errc{}) out.append(digits.data(), end);
}

}  // namespace

void write_http1_response_head(const Http1ResponseHead& head, std::string& out) {
  namespace bhttp = boost::beast::http;
  out.clear();
  out += "HTTP/1.1 ";
  append_number(out, head.status);
  out += ' ';
  out += bhttp::obsolete_reason(static_cast<bhttp::status>(head.status));
  out += "\r\n";
  bool has_date = false;
  if (head.headers != nullptr) {
    for (const net::Header& header : *head.headers) {
      if (is_transport_header(header.name) || !is_safe_header_text(header.name) ||
          !is_safe_header_text(header.value))
        continue;
      // Matched without regard to case, so a handler's "Date" field stops the default date from
      // being added.
      has_date = has_date || text::equals_ignoring_ascii_case(header.name, "date");
      out += header.name;
      out += ": ";
      out += header.value;
      out += "\r\n";
    }
  }
  if (!has_date) {
    out += "date: ";
    out += head.date;
    out += "\r\n";
  }
  if (head.content_length) {
    out += "content-length: ";
    append_number(out, *head.content_length);
    out += "\r\n";
  }
  if (head.chunked) out += "transfer-encoding: chunked\r\n";
  if (!head.keep_alive) {
    out += "connection: close\r\n";
  } else if (head.request_version < 11) {
    out += "connection: keep-alive\r\n";
  }
  out += "\r\n";
}

}  // namespace lorvanta::http
