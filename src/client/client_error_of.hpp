#pragma once
// The one place where a libcurl result becomes a ClientError.

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "client/client_error.hpp"

namespace lorvanta::client {

// What is known of a transfer when it failed.
struct TransferFailure {
  CURLcode code = CURLE_OK;
  std::string_view url;           // shown without its user information
  std::string_view detail;        // libcurl's error buffer; may be empty
  long os_errno = 0;              // the last system error of the transfer; 0 when none
  bool connected = false;         // the connection (and its TLS handshake) was made
  bool head_received = false;     // the final answer head had arrived
  bool request_had_body = false;  // the request carried a body
};

ClientError client_error_of(const TransferFailure& failure);

// A request the client refused before sending it: an address that does not parse,
// a scheme other than http or https, a header the client cannot send.
ClientError refused_request(std::string_view url, std::string reason);

// An answer body read whole that grew beyond `limit` bytes: a body error of
// `url`, the limit named in its cause.
ClientError answer_body_too_large(std::string_view url, std::size_t limit);

}  // namespace lorvanta::client
