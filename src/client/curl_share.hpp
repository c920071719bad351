#pragma once
// The caches of one engine's transfers: name lookups and TLS sessions. Each
// engine has its own, touched on its thread only: libcurl 7.88 may hand one
// cached TLS session to two connections at once, which is safe only when they
// are driven by the same thread. libcurl still guards the caches through the
// lock callbacks here, one mutex per kind of data.

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>

namespace lorvanta::client {

class CurlShare {
 public:
  // Null when libcurl cannot create the share (the engine then runs without it).
  static std::shared_ptr<CurlShare> create();
  ~CurlShare();
  CurlShare(const CurlShare&) = delete;
  CurlShare& operator=(const CurlShare&) = delete;

  CURLSH* handle() const noexcept { return share_; }

 private:
  CurlShare() = default;
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) noexcept;
  static void unlock(CURL*, curl_lock_data data, void* self) noexcept;

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

}  // namespace lorvanta::client
