#pragma once
// The caller's end of a running transfer: the answer body, pulled chunk by chunk.
// Each pull tells the engine a chunk was consumed (which resumes a paused
// transfer); releasing the body before its end stops the transfer.

#include <cstdint>
#include <memory>
#include <optional>

#include "client/curl_engine.hpp"
#include "client/http_client.hpp"
#include "client/transfer_receiver.hpp"

namespace lorvanta::client {

// Owns the caller's side of a transfer; ends the transfer if it still runs.
class TransferHandle {
 public:
  TransferHandle(CurlEngine& engine, std::uint64_t id, std::shared_ptr<TransferReceiver> receiver,
                 std::shared_ptr<FlowControl> flow)
      : engine_(&engine), id_(id), receiver_(std::move(receiver)), flow_(std::move(flow)) {}
  TransferHandle(TransferHandle&& other) noexcept
      : engine_(std::exchange(other.engine_, nullptr)),
        id_(other.id_),
        receiver_(std::move(other.receiver_)),
        flow_(std::move(other.flow_)) {}
  TransferHandle& operator=(TransferHandle&&) = delete;
  ~TransferHandle() {
    if (engine_ != nullptr && !receiver_->finished()) engine_->release(id_);
  }

  CurlEngine& engine() const noexcept { return *engine_; }
  std::uint64_t id() const noexcept { return id_; }
  TransferReceiver& receiver() const noexcept { return *receiver_; }

  // A chunk was pulled: resumes the transfer if the engine paused it.
  void consumed(std::size_t bytes) {
    flow_->consumed_bytes.fetch_add(bytes);
    flow_->consumed.fetch_add(1);
    if (flow_->paused.exchange(false)) engine_->resume(id_);
  }

 private:
  CurlEngine* engine_;
  std::uint64_t id_;
  std::shared_ptr<TransferReceiver> receiver_;
  std::shared_ptr<FlowControl> flow_;
};

class CurlBodySource final : public ResponseBody {
 public:
  explicit CurlBodySource(TransferHandle handle) : handle_(std::move(handle)) {}

  boost::asio::awaitable<BodyStep> next() override {
    BodyStep step = co_await handle_.receiver().next();
    taken(step);
    co_return step;
  }

  std::optional<BodyStep> next_ready() override {
    std::optional<BodyStep> step = handle_.receiver().next_ready();
    if (step) taken(*step);
    return step;
  }

 private:
  // A chunk taken out tells the engine, which may be holding the transfer back.
  void taken(const BodyStep& step) {
    if (auto* chunk = std::get_if<net::BodyChunk>(&step); chunk != nullptr && !handle_.receiver().finished())
      handle_.consumed(chunk->bytes.size());
  }

  TransferHandle handle_;
};

}  // namespace lorvanta::client
