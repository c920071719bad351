#pragma once
// Beast's HTTP/1.1 request parser with the checks it lacks on each field of the
// head and of a chunked trailer:
// - More fields than `max_fields`, head and trailer together, fail the parse
//   with header_limit (431 for the head).
// - A name or value longer than 65,533 bytes (what Beast's field container
//   could hold) fails the parse with header_limit, which the connection
//   answers 431.
// - The fields are kept as a header list for the handler, not in Beast's
//   container as well.
// - Transfer-Encoding is understood only as one field holding the single coding
//   "chunked" in an HTTP/1.1 request. Beast reads any other list as "no body",
//   which would serve the body's bytes as the next request; such a request
//   fails with bad_transfer_encoding, answered 400 with the connection closed.

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "server/http/exchange.hpp"
#include "text/ascii_case.hpp"

namespace lorvanta::http {

class Http1RequestParser final : public boost::beast::http::request_parser<boost::beast::http::buffer_body> {
 public:
  // The longest name or value taken.
  static constexpr std::size_t kMaxFieldBytes = std::numeric_limits<std::uint16_t>::max() - 2;
  // Room made for the fields of a head at its first field, so that the list grows once.
  static constexpr std::size_t kUsualFields = 16;

  explicit Http1RequestParser(std::size_t max_fields) : fields_left_(max_fields) {}

  // The fields of the head, in order, once it has been read.
  net::HeaderList take_headers() {
    headers_taken_ = true;
    return std::move(headers_);
  }

 private:
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view name_string,
                     boost::beast::string_view value, boost::system::error_code& ec) override {
    namespace bhttp = boost::beast::http;
    if (fields_left_ == 0 || name_string.size() > kMaxFieldBytes || value.size() > kMaxFieldBytes) {
      ec = bhttp::error::header_limit;
      return;
    }
    --fields_left_;
    if (name == bhttp::field::transfer_encoding) {
      if (transfer_encoding_seen_ || get().version() < 11 || !is_single_chunked(value)) {
        ec = bhttp::error::bad_transfer_encoding;
        return;
      }
      transfer_encoding_seen_ = true;
    }
    // Kept as the handler sees them, not in Beast's own container as well;
    // those of a chunked trailer are counted but not kept.
    if (headers_taken_) return;
    if (headers_.size() == 0) headers_.reserve(kUsualFields);
    headers_.add(std::string(name_string), std::string(value));
  }

  static bool is_single_chunked(boost::beast::string_view value) noexcept {
    std::string_view text(value.data(), value.size());
    constexpr std::string_view kSpace = " \t";
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return false;
    text = text.substr(first, text.find_last_not_of(kSpace) + 1 - first);
    return text::equals_ignoring_ascii_case(text, "chunked");
  }

  std::size_t fields_left_;
  bool transfer_encoding_seen_ = false;
  bool headers_taken_ = false;
  net::HeaderList headers_;
};

}  // namespace lorvanta::http
