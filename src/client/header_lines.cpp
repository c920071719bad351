/*
 * Keeps a request's header lines as NUL-ended strings in one buffer, with their start offsets, and
 * links a curl_slist chain over them without allocating per node. trim() frees buffers that grew
 * past the limits, so one large request does not keep its memory across reuses of the handle.
 */
#include "client/header_lines.hpp"

namespace lorvanta::client {
namespace {

// What a set of lines keeps between transfers at most.
constexpr std::size_t kKeptBytes = 16 * 1024;
constexpr std::size_t kKeptLines = 64;

}  // namespace

// An empty value is written as "Name;", which libcurl sends as a header with no value: ("X-A", "")
// gives "X-A;".
void HeaderLines::add(std::string_view name, std::string_view value) {
  starts_.push_back(text_.size());
  text_ += name;
  if (value.empty()) {
    text_ += ';';
  } else {
    text_ += ": ";
    text_ += value;
  }
  text_ += '\0';
}

void HeaderLines::add_line(std::string_view line) {
  starts_.push_back(text_.size());
  text_ += line;
  text_ += '\0';
}

// The nodes point into text_ and nodes_, which a later add can reallocate, so the chain must be
// built after the last add.
curl_slist* HeaderLines::chain() {
  if (starts_.empty()) return nullptr;
  nodes_.resize(starts_.size());
  for (std::size_t i = 0; i < starts_.size(); ++i) {
    nodes_[i].data = text_.data() + starts_[i];
    nodes_[i].next = i + 1 < starts_.size() ? &nodes_[i + 1] : nullptr;
  }
  return nodes_.data();
}

void HeaderLines::trim() noexcept {
  // Swapping with an empty container frees its memory; buffers within the limits keep theirs for
  // the next transfer.
  if (text_.capacity() > kKeptBytes) std::string().swap(text_);
  if (starts_.capacity() > kKeptLines) std::vector<std::size_t>().swap(starts_);
  if (nodes_.capacity() > kKeptLines) std::vector<curl_slist>().swap(nodes_);
}

}  // namespace lorvanta::client
