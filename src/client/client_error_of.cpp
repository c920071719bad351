/*
 * Turns what is known of a failed libcurl transfer, a refused request or an answer over its size
 * limit into a ClientError: message, causes, class flags and a debug line naming kind, url and
 * causes. Every url is passed through url_for_display before it is shown.
 */
#include "client/client_error_of.hpp"

#include <fmt/format.h>

#include <cstring>

#include "text/url_display.hpp"

namespace lorvanta::client {
namespace {

using text::url_for_display;

// The codes raised while resolving, connecting, setting up or verifying TLS, or going through a
// proxy.
bool is_connect_code(CURLcode code) noexcept {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_PROXY:
      return true;
    default:
      return false;
  }
}

// Escapes quotes and backslashes, so a"b becomes "a\"b".
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// The first flag set wins, so a timeout while connecting reports Connect; with no flag set the
// kind is Request.
std::string_view kind_of(const ClientError& e) noexcept {
  if (e.connect) return "Connect";
  if (e.timeout) return "Timeout";
  if (e.decode) return "Decode";
  if (e.body) return "Body";
  return "Request";
}

}  // namespace

ClientError client_error_of(const TransferFailure& failure) {
  ClientError error;
  const std::string url = url_for_display(failure.url);
  const CURLcode code = failure.code;
  error.timeout = code == CURLE_OPERATION_TIMEDOUT;
  // A timeout or a send or receive error also counts as connecting when the connection was never
  // made and no head had arrived.
  error.connect =
      is_connect_code(code) || (!failure.connected && !failure.head_received &&
                                (error.timeout || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR));
  error.decode = code == CURLE_BAD_CONTENT_ENCODING;
  // Any failure after the head is a body error, and so is a send error on an established
  // connection while sending a body.
  error.body =
      failure.head_received || (failure.connected && failure.request_had_body && code == CURLE_SEND_ERROR);
  error.message = failure.head_received ? fmt::format("error reading a response body from url ({})", url)
                                        : fmt::format("error sending request for url ({})", url);

  const std::string code_text = curl_easy_strerror(code);
  // Causes run nearest first: libcurl's detail (left out when it is empty or equal to the code's
  // text), then the code's text, then the system error.
  if (!failure.detail.empty() && failure.detail != code_text) error.causes.emplace_back(failure.detail);
  error.causes.push_back(code_text);
  if (failure.os_errno != 0)
    error.causes.push_back(
        fmt::format("{} (os error {})", std::strerror(static_cast<int>(failure.os_errno)), failure.os_errno));

  std::string causes;
  for (const auto& cause : error.causes) causes += (causes.empty() ? "" : ", ") + quoted(cause);
  // Doubled braces are literal braces in fmt.
  error.debug = fmt::format("ClientError {{ kind: {}, url: {}, curl_code: {}, os_error: {}, causes: [{}] }}",
                            kind_of(error), quoted(url), static_cast<int>(code), failure.os_errno, causes);
  return error;
}

ClientError refused_request(std::string_view url, std::string reason) {
  ClientError error;
  const std::string shown = url_for_display(url);
  error.message = fmt::format("error building request for url ({})", shown);
  error.causes.push_back(std::move(reason));
  // No flag is set, so the kind is given directly as Builder and the line carries no curl code.
  error.debug = fmt::format("ClientError {{ kind: Builder, url: {}, causes: [{}] }}", quoted(shown),
                            quoted(error.causes.front()));
  return error;
}

ClientError answer_body_too_large(std::string_view url, std::size_t limit) {
  ClientError error;
  const std::string shown = url_for_display(url);
  error.message = fmt::format("error reading a response body from url ({})", shown);
  error.causes.push_back(fmt::format("answer body larger than the limit of {} bytes", limit));
  error.body = true;
  error.debug = fmt::format("ClientError {{ kind: Body, url: {}, causes: [{}] }}", quoted(shown),
                            quoted(error.causes.front()));
  return error;
}

}  // namespace lorvanta::client
