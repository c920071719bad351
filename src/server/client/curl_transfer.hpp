#pragma once
// One request in flight on an engine: its easy handle, the header and write
// callbacks, and its error buffer. Lives on the engine's thread only.

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/client/caller_link.hpp"
#include "server/client/client_settings.hpp"
#include "server/client/curl_share.hpp"
#include "server/http/exchange.hpp"

namespace lorvanta::client {

class CurlEngine;

// Everything an engine needs to start a transfer.
struct TransferSpec {
  std::string method;
  std::string url;
  http::HeaderList headers;
  std::string body;
  std::string proxy;  // "" for a direct connection
  ClientSettings settings;
  std::shared_ptr<CurlShare> share;
};

class CurlTransfer {
 public:
  // Body chunks handed on but not yet pulled before the transfer is paused.
  static constexpr unsigned kHighWaterChunks = 4;

  CurlTransfer(std::uint64_t id, TransferSpec spec, CallerLink link);
  ~CurlTransfer();
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // Sets every option; false (with the reason) when libcurl refuses one.
  bool prepare(CurlEngine& engine, std::string& reason);

  CURL* easy() const noexcept { return easy_; }
  std::uint64_t id() const noexcept { return id_; }

  // The caller pulled a chunk: resumes a paused transfer below the mark.
  void consumed();
  // Hands the end or the failure to the caller (before the handle is removed).
  void finish(CURLcode result);
  // Hands a failure to the caller that libcurl never saw.
  void fail(ClientError error);

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) noexcept;
  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* self) noexcept;
  void header_line(std::string_view line);
  void send_head();

  std::uint64_t id_;
  TransferSpec spec_;
  CallerLink link_;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};

  unsigned status_ = 0;
  std::vector<http::Header> headers_;
  bool head_sent_ = false;
  unsigned in_flight_ = 0;
  bool paused_ = false;
};

}  // namespace lorvanta::client
