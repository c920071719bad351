/*
 * Gives the header list its case-insensitive edits and lookups, and provides a body source that
 * yields one fixed string.
 */
#include "server/http/exchange.hpp"

#include "text/ascii_case.hpp"

namespace lorvanta::http {

void HeaderList::add(std::string name, std::string value) {
  items_.push_back({std::move(name), std::move(value)});
}

// Every same-named header is removed first, whatever its case, so exactly one remains, under the
// new spelling.
void HeaderList::set(std::string_view name, std::string value) {
  remove(name);
  items_.push_back({std::string(name), std::move(value)});
}

void HeaderList::remove(std::string_view name) {
  std::erase_if(items_, [&](const Header& h) { return text::equals_ignoring_ascii_case(h.name, name); });
}

// Returns the first match in insertion order; later duplicates stay unseen.
const std::string* HeaderList::find(std::string_view name) const noexcept {
  for (const Header& h : items_) {
    if (text::equals_ignoring_ascii_case(h.name, name)) return &h.value;
  }
  return nullptr;
}

namespace {
class BytesSource final : public BodySource {
 public:
  // An empty string starts as already given, so the first next() yields BodyEnd, not an empty
  // chunk.
  explicit BytesSource(std::string bytes) : bytes_(std::move(bytes)), given_(bytes_.empty()) {}
  boost::asio::awaitable<BodyPiece> next() override {
    if (given_) co_return BodyEnd{};
    given_ = true;
    co_return BodyChunk{std::move(bytes_)};
  }

 private:
  std::string bytes_;
  bool given_;
};
}  // namespace

std::unique_ptr<BodySource> make_bytes_source(std::string bytes) {
  return std::make_unique<BytesSource>(std::move(bytes));
}

}  // namespace lorvanta::http
