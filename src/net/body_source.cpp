#include "net/body_source.hpp"

namespace lorvanta::net {
namespace {

class BytesSource final : public BodySource {
 public:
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

}  // namespace lorvanta::net
