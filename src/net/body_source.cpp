/*
 * Wraps a body that is already complete as a source that yields its bytes as one chunk and
 * afterwards only the end.
 */
#include "net/body_source.hpp"

namespace lorvanta::net {
namespace {

class BytesSource final : public BodySource {
 public:
  // An empty body starts as given, so it yields BodyEnd at once and never an empty chunk.
  explicit BytesSource(std::string bytes) : bytes_(std::move(bytes)), given_(bytes_.empty()) {}
  boost::asio::awaitable<BodyPiece> next() override { co_return take(); }
  std::optional<BodyPiece> next_ready() override { return take(); }

 private:
  // The bytes are moved out with the single chunk; every later call returns BodyEnd.
  BodyPiece take() {
    if (given_) return BodyEnd{};
    given_ = true;
    return BodyChunk{std::move(bytes_)};
  }

  std::string bytes_;
  bool given_;
};

}  // namespace

std::unique_ptr<BodySource> make_bytes_source(std::string bytes) {
  return std::make_unique<BytesSource>(std::move(bytes));
}

}  // namespace lorvanta::net
