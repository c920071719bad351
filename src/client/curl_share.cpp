/*
 * Creates the libcurl share that holds name lookups and TLS sessions for the easy handles attached
 * to it. Its lock callbacks give each kind of shared data its own mutex in locks_. create()
 * installs the callbacks and the user data before any handle can use the share, and the destructor
 * releases it.
 */
#include "client/curl_share.hpp"

namespace lorvanta::client {

std::shared_ptr<CurlShare> CurlShare::create() {
  std::shared_ptr<CurlShare> share(new CurlShare());
  share->share_ = curl_share_init();
  // On failure the shared_ptr destroys the half-built object, whose destructor skips cleanup
  // because share_ is still null.
  if (share->share_ == nullptr) return nullptr;
  curl_share_setopt(share->share_, CURLSHOPT_LOCKFUNC, &CurlShare::lock);
  curl_share_setopt(share->share_, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock);
  // The callbacks cast this raw pointer back, so the object must outlive every handle using the
  // share.
  curl_share_setopt(share->share_, CURLSHOPT_USERDATA, share.get());
  curl_share_setopt(share->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return share;
}

CurlShare::~CurlShare() {
  // Every easy handle that used the share is gone by now: the engine cleans them up first.
  if (share_ != nullptr) curl_share_cleanup(share_);
}

void CurlShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) noexcept {
  // A kind of data outside the array's range takes no mutex at all, rather than indexing past
  // locks_.
  if (data >= 0 && data < CURL_LOCK_DATA_LAST) static_cast<CurlShare*>(self)->locks_[data].lock();
}

void CurlShare::unlock(CURL*, curl_lock_data data, void* self) noexcept {
  if (data >= 0 && data < CURL_LOCK_DATA_LAST) static_cast<CurlShare*>(self)->locks_[data].unlock();
}

}  // namespace lorvanta::client
