#pragma once
// What the HTTP/2 test clients share: an nghttp2 client session with their
// three callbacks, and header lists in nghttp2's form.

#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lorvanta::http::testing {

// A client session calling back `user`; its SETTINGS (the client preface) is
// the first output.
inline nghttp2_session* open_client_session(void* user, nghttp2_on_header_callback on_header,
                                            nghttp2_on_data_chunk_recv_callback on_data,
                                            nghttp2_on_stream_close_callback on_close) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_close);
  nghttp2_session* session = nullptr;
  nghttp2_session_client_new(&session, callbacks, user);
  nghttp2_session_callbacks_del(callbacks);
  nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, nullptr, 0);
  return session;
}

// The fields in nghttp2's form; they point into `fields`, which must outlive them.
inline std::vector<nghttp2_nv> name_values(std::vector<std::pair<std::string, std::string>>& fields) {
  std::vector<nghttp2_nv> nv;
  for (auto& [name, value] : fields)
    nv.push_back({reinterpret_cast<std::uint8_t*>(name.data()), reinterpret_cast<std::uint8_t*>(value.data()),
                  name.size(), value.size(), NGHTTP2_NV_FLAG_NONE});
  return nv;
}

}  // namespace lorvanta::http::testing
