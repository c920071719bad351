// The HTTP/1.1 answer head: what is dropped, what is added once, which
// framing, and what it says about the connection.

#include "server/http/http1_response_head.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/row_printer.hpp"

namespace lorvanta::http {
namespace {

// Fixed date passed to every row so each expected head can be spelled out byte for byte. The
// writer adds it as a lowercase date field after the handler's own fields, unless the handler
// already sent a Date.
constexpr std::string_view kDate = "Tue, 15 Dec 2026 09:58:21 GMT";

// One row: the inputs handed to write_http1_response_head and the exact bytes it must leave in
// out.
struct HeadCase {
  std::string name;
  unsigned status;
  std::vector<std::pair<std::string, std::string>> headers;
  // std::nullopt means no length is known. The rows pair it with chunked framing, with a close
  // that ends the body, or with a status such as 204 that carries no body.
  std::optional<std::uint64_t> content_length;
  bool chunked;
  bool keep_alive;
  // 11 stands for HTTP/1.1 and 10 for HTTP/1.0, as the row names show. The status line reads
  // HTTP/1.1 in every expected head, whatever the request's version.
  unsigned version;
  std::string expected;
};
// Lets gtest print a failing row through the shared row printer.
void PrintTo(const HeadCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class Http1ResponseHeadText : public ::testing::TestWithParam<HeadCase> {};

TEST_P(Http1ResponseHeadText, IsWrittenAsExpected) {
  const HeadCase& c = GetParam();
  net::HeaderList headers;
  for (const auto& [name, value] : c.headers) headers.add(name, value);
  // Starts non-empty, so the exact comparison below shows that the writer replaces out's contents
  // rather than appending to them.
  std::string out = "left over";
  // Fields in order: status, the handler's headers by pointer, length, chunked, keep-alive,
  // version, date.
  write_http1_response_head({c.status, &headers, c.content_length, c.chunked, c.keep_alive, c.version, kDate},
                            out);
  EXPECT_EQ(out, c.expected);
}

// In WholeBodyKeptAlive the handler's field comes first, then date, then content-length: 5, and no
// connection field, because 1.1 stays alive by default. For 1.0 a kept connection must be
// announced, and a close is announced for either version. Hop-by-hop and framing fields from the
// handler are dropped whatever their case, as is any field whose value holds CR LF or NUL. The
// framing comes only from the length or chunked arguments.
INSTANTIATE_TEST_SUITE_P(
    Rows, Http1ResponseHeadText,
    ::testing::Values(
        HeadCase{"WholeBodyKeptAlive",
                 200,
                 {{"Content-Type", "text/plain"}},
                 5,
                 false,
                 true,
                 11,
                 "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\ndate: Tue, 15 Dec 2026 09:58:21 GMT\r\n"
                 "content-length: 5\r\n\r\n"},
        HeadCase{"HopByHopAndFramingFieldsDropped",
                 200,
                 {{"Connection", "keep-alive"},
                  {"Transfer-Encoding", "gzip"},
                  {"Content-Length", "99"},
                  {"Keep-Alive", "timeout=5"},
                  {"Upgrade", "h2c"},
                  {"x-kept", "1"}},
                 2,
                 false,
                 true,
                 11,
                 "HTTP/1.1 200 OK\r\nx-kept: 1\r\ndate: Tue, 15 Dec 2026 09:58:21 GMT\r\ncontent-length: "
                 "2\r\n\r\n"},
        HeadCase{"HandlersDateKeptAndNoSecond",
                 200,
                 {{"Date", "Mon, 01 Jan 2024 00:00:00 GMT"}},
                 0,
                 false,
                 true,
                 11,
                 "HTTP/1.1 200 OK\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\ncontent-length: 0\r\n\r\n"},
        HeadCase{"FieldsThatWouldBreakTheFramingDropped",
                 200,
                 {{"x-bad", "a\r\nx-injected: 1"}, {"x-nul", std::string("a\0b", 3)}},
                 0,
                 false,
                 true,
                 11,
                 "HTTP/1.1 200 OK\r\ndate: Tue, 15 Dec 2026 09:58:21 GMT\r\ncontent-length: 0\r\n\r\n"},
        HeadCase{
            "StreamChunked",
            200,
            {},
            std::nullopt,
            true,
            true,
            11,
            "HTTP/1.1 200 OK\r\ndate: Tue, 15 Dec 2026 09:58:21 GMT\r\ntransfer-encoding: chunked\r\n\r\n"},
        HeadCase{"StreamToTheCloseForHttp10",
                 200,
                 {},
                 std::nullopt,
                 false,
                 false,
                 10,
                 "HTTP/1.1 200 OK\r\ndate: Tue, 15 Dec 2026 09:58:21 GMT\r\nconnection: close\r\n\r\n"},
        HeadCase{"KeepAliveAnnouncedForHttp10",
                 200,
                 {},
                 1,
                 false,
                 true,
                 10,
                 "HTTP/1.1 200 OK\r\ndate: Tue, 15 Dec 2026 09:58:21 GMT\r\ncontent-length: 1\r\n"
                 "connection: keep-alive\r\n\r\n"},
        HeadCase{"NoBodyStatusHasNoLength",
                 204,
                 {},
                 std::nullopt,
                 false,
                 true,
                 11,
                 "HTTP/1.1 204 No Content\r\ndate: Tue, 15 Dec 2026 09:58:21 GMT\r\n\r\n"},
        HeadCase{"RefusalCloses",
                 431,
                 {},
                 0,
                 false,
                 false,
                 11,
                 "HTTP/1.1 431 Request Header Fields Too Large\r\ndate: Tue, 15 Dec 2026 09:58:21 GMT\r\n"
                 "content-length: 0\r\nconnection: close\r\n\r\n"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lorvanta::http
