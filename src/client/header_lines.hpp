#pragma once
// A request's header lines as libcurl takes them, a chain of curl_slist nodes,
// built in storage that stays with an easy handle for its next transfers: once
// it has grown to a request's size, building the lines allocates nothing.
// libcurl only reads the chain, and the transfer keeps it until its handle is
// out of the multi handle.

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lorvanta::client {

class HeaderLines {
 public:
  // Starts a new set of lines; an earlier chain is no longer valid.
  void clear() noexcept {
    text_.clear();
    starts_.clear();
  }
  // One line: "name: value", or "name;" for an empty value (libcurl drops a
  // header written "name:" with nothing after it, and sends "name;" empty).
  void add(std::string_view name, std::string_view value);
  // One line as written, such as "Expect:" (which removes a header of libcurl's own).
  void add_line(std::string_view line);
  // The chain of the lines added, valid until the next change; null for none.
  curl_slist* chain();
  // Lets go of storage grown far beyond a usual request, before the lines are kept for later.
  void trim() noexcept;

 private:
  std::string text_;  // the lines, each ended by a NUL
  std::vector<std::size_t> starts_;
  std::vector<curl_slist> nodes_;
};

}  // namespace lorvanta::client
