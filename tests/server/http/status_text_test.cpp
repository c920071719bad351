// The status as log lines write it.

#include "server/http/status_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/row_printer.hpp"

namespace lorvanta::http {
namespace {

// One row: name becomes the test's suffix through the instantiation's name generator, status goes
// to status_text, and text is the exact string expected.
struct StatusCase {
  std::string name;
  unsigned status;
  std::string text;
};

// Lets gtest print a failing row through the shared row printer rather than as raw bytes.
void PrintTo(const StatusCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class StatusTextTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusTextTest, CodeBlankPhrase) { EXPECT_EQ(status_text(GetParam().status), GetParam().text); }

// Known codes expect the number, a blank and the phrase; the Unknown rows expect the number and a
// fixed marker, including 299, 420 and 499, which sit beside codes that do have phrases.
INSTANTIATE_TEST_SUITE_P(Rows, StatusTextTest,
                         ::testing::Values(StatusCase{"Ok", 200, "200 OK"},
                                           StatusCase{"NoContent", 204, "204 No Content"},
                                           StatusCase{"BadRequest", 400, "400 Bad Request"},
                                           StatusCase{"TooMany", 429, "429 Too Many Requests"},
                                           StatusCase{"Internal", 500, "500 Internal Server Error"},
                                           StatusCase{"Unavailable", 503, "503 Service Unavailable"},
                                           StatusCase{"Unknown599", 599, "599 <unknown status code>"},
                                           StatusCase{"Unknown299", 299, "299 <unknown status code>"},
                                           StatusCase{"Unknown499", 499, "499 <unknown status code>"},
                                           StatusCase{"Unknown420", 420, "420 <unknown status code>"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lorvanta::http
