/*
 * Checks that url_for_display drops the user information before the host and keeps the rest of the
 * URL, with or without a scheme.
 */
#include "text/url_display.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/row_printer.hpp"

namespace lorvanta::text {
namespace {

struct Shown {
  const char* name;
  const char* url;
  const char* shown;
};
void PrintTo(const Shown& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class UrlForDisplay : public ::testing::TestWithParam<Shown> {};

TEST_P(UrlForDisplay, WithoutUserInformation) {
  EXPECT_EQ(url_for_display(GetParam().url), GetParam().shown);
}

// at_in_password shows the cut made at the last '@' of the authority. The path, query and fragment
// rows show that an '@' after '/', '?' or '#' is not taken as user information. A text without an
// '@', or an empty one, comes back as it was.
INSTANTIATE_TEST_SUITE_P(
    Rows, UrlForDisplay,
    ::testing::Values(Shown{"plain_kept", "http://127.0.0.1:8081/v1/chat/completions",
                            "http://127.0.0.1:8081/v1/chat/completions"},
                      Shown{"user_and_password", "https://user:pw@127.0.0.1/v1", "https://127.0.0.1/v1"},
                      Shown{"user_only", "https://key@127.0.0.1:8443/v1", "https://127.0.0.1:8443/v1"},
                      Shown{"at_in_password", "http://u:p@ss@127.0.0.1/v1", "http://127.0.0.1/v1"},
                      Shown{"no_path", "http://u:p@[::1]:8443", "http://[::1]:8443"},
                      Shown{"at_in_path_kept", "http://127.0.0.1/v1/a@b", "http://127.0.0.1/v1/a@b"},
                      Shown{"at_in_query_kept", "http://127.0.0.1?to=a@b", "http://127.0.0.1?to=a@b"},
                      Shown{"at_in_fragment_kept", "http://127.0.0.1#a@b", "http://127.0.0.1#a@b"},
                      Shown{"without_scheme", "u:p@127.0.0.1/v1", "127.0.0.1/v1"},
                      Shown{"without_scheme_at_in_path_kept", "127.0.0.1/a@b", "127.0.0.1/a@b"},
                      Shown{"empty", "", ""}),
    [](const ::testing::TestParamInfo<Shown>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lorvanta::text
