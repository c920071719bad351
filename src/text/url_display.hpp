#pragma once
// A url as logs, error texts and reports show it: without its user information,
// so that a user name and password written into a configured url never leave it.

#include <string>
#include <string_view>

namespace lorvanta::text {

// The url with everything up to the last "@" of its authority removed
// ("http://user:pw@host:8443/v1" gives "http://host:8443/v1"). The authority
// follows the scheme's "://", or starts the text when there is none, and ends
// at the first "/", "?" or "#". Any other url is returned as it is.
std::string url_for_display(std::string_view url);

}  // namespace lorvanta::text
