/*
 * Runs one request on an engine's easy handle. prepare() checks the method and headers, builds the
 * header chain and sets the options. libcurl then calls on_connected when it gives the transfer a
 * connection, on_header for each head line and on_write for each body chunk. Head lines are
 * gathered into a status and a header list and handed to the caller as one AnswerHead before any
 * body bytes, and body chunks follow through the CallerLink. Writes pause while the caller lags by
 * the high-water mark, and finish() ends the exchange with End or with a ClientError built from
 * libcurl's transfer info.
 */
#include "client/curl_transfer.hpp"

#include <charconv>

#include "client/client_error_of.hpp"
#include "text/ascii_case.hpp"

namespace lorvanta::client {
namespace {

// True only for non-empty text made of letters, digits and the listed punctuation: "GET" passes,
// while "GE T" and "" fail.
bool is_token(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    const bool ok = std::isalnum(c) ||
                    std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// The explicit length keeps the NUL in the set, which a plain literal would end before; any CR, LF
// or NUL refuses the value.
bool is_field_value(std::string_view text) noexcept {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// How long libcurl keeps the store parsed from a bundle file: an updated bundle
// is read within this time.
constexpr long kCaCacheSeconds = 600;

// The certificate bundle libcurl was built to trust, "" when it names none.
const std::string& system_ca_bundle() {
  // Worked out once, on first use; a null version info or a null cainfo gives "".
  static const std::string bundle = [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info != nullptr && info->cainfo != nullptr ? std::string(info->cainfo) : std::string();
  }();
  return bundle;
}

// Strips only spaces and tabs, at both ends: " \tx y\t" becomes "x y".
std::string_view trim_blanks(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

CurlTransfer::CurlTransfer(std::uint64_t id, TransferSpec spec, CallerLink link)
    : id_(id), spec_(std::move(spec)), link_(std::move(link)) {}

CurlTransfer::~CurlTransfer() {
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
}

// host_ and easy_ are taken before any check, so the destructor cleans up the handle on every
// failing path as well.
bool CurlTransfer::prepare(TransferHost& host, EasyHandle easy, std::string& reason) {
  host_ = &host;
  easy_ = easy.easy;
  header_lines_ = std::move(easy.header_lines);
  if (easy_ == nullptr) {
    reason = "out of memory";
    return false;
  }
  if (!is_token(spec_.method)) {
    reason = "invalid HTTP method";
    return false;
  }
  bool has_content_type = false;
  for (const net::Header& header : spec_.headers) {
    if (!is_token(header.name)) {
      reason = "invalid header name";
      return false;
    }
    // The value is never named: it may be a key.
    if (!is_field_value(header.value)) {
      reason = "invalid value of header " + header.name;
      return false;
    }
    // Tracked without regard to case, so that the empty "Content-Type:" line is added below only
    // when the caller gave no such header.
    has_content_type = has_content_type || text::equals_ignoring_ascii_case(header.name, "content-type");
  }
  curl_slist* header_chain = nullptr;
  try {
    // Drops the lines of an earlier transfer that this reused handle served.
    header_lines_.clear();
    for (const net::Header& header : spec_.headers) header_lines_.add(header.name, header.value);
    // No "Expect: 100-continue", and no form content type of libcurl's own.
    header_lines_.add_line("Expect:");
    if (!has_content_type) header_lines_.add_line("Content-Type:");
    // The chain points into header_lines_, which must stay unchanged for as long as libcurl uses
    // the handle.
    header_chain = header_lines_.chain();
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
    return false;
  }

  // rc keeps the first error: once an option fails, set skips every later one, so the reason names
  // the first refusal.
  CURLcode rc = CURLE_OK;
  // The options below leave redirects unfollowed, bodies undecoded and proxy CONNECT heads out of
  // on_header, so the caller sees the origin's answer as sent; this transfer is the data pointer
  // of every callback.
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy_, option, value);
  };
  set(CURLOPT_PRIVATE, static_cast<void*>(this));
  set(CURLOPT_URL, spec_.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTPHEADER, header_chain);
  set(CURLOPT_ERRORBUFFER, error_buffer_);
  set(CURLOPT_HEADERFUNCTION, &CurlTransfer::on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(this));
  set(CURLOPT_WRITEFUNCTION, &CurlTransfer::on_write);
  set(CURLOPT_WRITEDATA, static_cast<void*>(this));
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  set(CURLOPT_PIPEWAIT, spec_.wait_for_multiplex ? 1L : 0L);
  set(CURLOPT_PREREQFUNCTION, &CurlTransfer::on_connected);
  set(CURLOPT_PREREQDATA, static_cast<void*>(this));
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_PROXY, spec_.destination->proxy.c_str());

  const ClientSettings& s = spec_.settings;
  // Each limit is set only when the settings hold one.
  if (s.whole_exchange_timeout) set(CURLOPT_TIMEOUT_MS, static_cast<long>(s.whole_exchange_timeout->count()));
  if (s.connect_timeout) set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout->count()));
  if (s.idle_max_age) set(CURLOPT_MAXAGE_CONN, static_cast<long>(s.idle_max_age->count()));
  // One value serves both as the idle time before the first probe and as the gap between probes.
  if (s.tcp_keepalive) {
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_TCP_KEEPIDLE, static_cast<long>(s.tcp_keepalive->count()));
    set(CURLOPT_TCP_KEEPINTVL, static_cast<long>(s.tcp_keepalive->count()));
  }
  // A bundle file and no folder: while a folder is named, libcurl builds the store
  // anew for every connection, parsing the whole bundle (tens of milliseconds of
  // CPU); from a file alone it keeps the parsed store.
  const std::string& bundle = s.ca_file.empty() ? system_ca_bundle() : s.ca_file;
  // With no bundle named by the settings or by libcurl, the handle's CA options are left
  // untouched.
  if (!bundle.empty()) {
    set(CURLOPT_CAINFO, bundle.c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_CA_CACHE_TIMEOUT, kCaCacheSeconds);
  }
  // The proxy is checked against libcurl's own bundle, never against the settings' ca_file, and
  // only when a proxy is used.
  if (!spec_.destination->proxy.empty() && !system_ca_bundle().empty()) {
    set(CURLOPT_PROXY_CAINFO, system_ca_bundle().c_str());
    set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  }

  // Method choice: "HEAD" asks for no body, and "GET" without a body is a plain GET. Otherwise a
  // body goes as post fields with its size, and any method but POST is set as a custom request.
  // For example, "PUT" with "x" gives size 1 and a custom "PUT", and "DELETE" with no body gives
  // only a custom "DELETE".
  if (spec_.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (spec_.method == "GET" && spec_.body.empty()) {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    // A POST with an empty body still gets an explicit size of 0. libcurl does not copy post
    // fields, so spec_.body must stay unchanged while the transfer runs.
    if (spec_.method == "POST" || !spec_.body.empty()) {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(spec_.body.size()));
      set(CURLOPT_POSTFIELDS, spec_.body.data());
    }
    if (spec_.method != "POST") set(CURLOPT_CUSTOMREQUEST, spec_.method.c_str());
  }
  if (rc != CURLE_OK) {
    reason = curl_easy_strerror(rc);
    return false;
  }
  return true;
}

// libcurl passes one whole head line per call; returning n accepts it.
std::size_t CurlTransfer::on_header(char* data, std::size_t size, std::size_t count, void* self) noexcept {
  const std::size_t n = size * count;
  try {
    static_cast<CurlTransfer*>(self)->header_line(std::string_view(data, n));
  } catch (...) {
    return 0;  // ends the transfer with a write error
  }
  return n;
}

void CurlTransfer::header_line(std::string_view line) {
  // Once the head has gone out, further lines are trailers and are dropped.
  if (head_sent_) return;  // trailers
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // The status comes from the three characters after the first space: "HTTP/1.1 204 No Content"
  // gives 204. A line that does not parse leaves 0. Each status line starts a fresh head.
  if (line.starts_with("HTTP/")) {
    const std::size_t space = line.find(' ');
    status_ = 0;
    if (space != std::string_view::npos) {
      const std::string_view code = line.substr(space + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), status_);
    }
    headers_ = net::HeaderList();
    last_ = std::nullopt;
    return;
  }
  if (line.empty()) {
    // An interim 1xx head: the final one follows.
    if (status_ >= 100 && status_ < 200) {
      headers_ = net::HeaderList();
      last_ = std::nullopt;
      return;
    }
    send_head();
    return;
  }
  // A line starting with a blank continues the previous value with one space: "X: a" then "  b"
  // gives "a b".
  if ((line.front() == ' ' || line.front() == '\t') && last_) {
    last_->value += ' ';
    last_->value += trim_blanks(line);
    return;
  }
  const std::size_t colon = line.find(':');
  // A line with no colon is dropped.
  if (colon == std::string_view::npos) return;
  // The previous header is stored only now, because until this line it could still have been
  // continued.
  keep_last();
  last_.emplace(
      net::Header{std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
}

void CurlTransfer::keep_last() {
  if (!last_) return;
  // Room for the headers of a usual answer at once, rather than growing one by one.
  if (headers_.size() == 0) headers_.reserve(kUsualHeaders);
  headers_.add(std::move(last_->name), std::move(last_->value));
  last_ = std::nullopt;
}

// head_sent_ is set first, so later lines count as trailers and neither on_write nor finish sends
// a second head.
void CurlTransfer::send_head() {
  head_sent_ = true;
  keep_last();
  AnswerHead head;
  head.status = status_;
  head.headers = std::move(headers_);
  headers_ = net::HeaderList();
  send(std::move(head));
}

// The host is asked to flush this transfer only when link_.send returns true and prepare has set
// host_.
void CurlTransfer::send(CallerLink::Item item) {
  if (link_.send(std::move(item)) && host_ != nullptr) host_->to_flush(id_);
}

// Pauses while the caller lags. For example, 300 chunks delivered against 44 consumed leaves 256
// unpulled and meets the chunk mark, and 70000 bytes against 4000 leaves 66000, past 65536.
// Returning CURL_WRITEFUNC_PAUSE makes libcurl keep this chunk and offer it again on resume.
std::size_t CurlTransfer::on_write(char* data, std::size_t size, std::size_t count, void* self) noexcept {
  auto* transfer = static_cast<CurlTransfer*>(self);
  FlowControl& flow = *transfer->spec_.flow;
  const std::size_t n = size * count;
  if (transfer->at_high_water(flow)) {
    if (flow.probe) (*flow.probe)(flow, transfer->delivered_);
    flow.paused.store(true);
    // The caller may have pulled in between and seen no mark: then resume at once.
    if (!transfer->at_high_water(flow) && flow.paused.exchange(false))
      transfer->host_->resume_later(transfer->id_);
    return CURL_WRITEFUNC_PAUSE;
  }
  try {
    // The head goes out before the first body bytes even when no end-of-head line has been seen.
    if (!transfer->head_sent_) transfer->send_head();
    transfer->send(std::string(data, n));
  } catch (...) {
    // Returning 0 ends the transfer with a write error.
    return 0;
  }
  // Counted only once handed on, so a chunk refused by a pause is not counted twice.
  ++transfer->delivered_;
  transfer->delivered_bytes_ += n;
  return n;
}

// Records both ends of the connection; a failing copy aborts the transfer before its request is
// sent.
int CurlTransfer::on_connected(void* self, char* peer_ip, char* local_ip, int peer_port,
                               int local_port) noexcept {
  auto* transfer = static_cast<CurlTransfer*>(self);
  try {
    transfer->connection_ = ConnectionEnds{local_ip, local_port, peer_ip, peer_port};
  } catch (...) {
    return CURL_PREREQFUNC_ABORT;
  }
  // Before the request is sent: from here on, bytes on the connection are this
  // transfer's answer even where libcurl has not asked to watch it yet.
  transfer->host_->connection_taken(transfer->id_, transfer->connection_);
  // Called again for a retry on another connection.
  if (!transfer->connected_) {
    transfer->connected_ = true;
    transfer->host_->connection_found();
  }
  return CURL_PREREQFUNC_OK;
}

// Gives libcurl's error code back to the engine when resuming fails.
CURLcode CurlTransfer::resume() { return curl_easy_pause(easy_, CURLPAUSE_CONT); }

// On success, a head is still sent if none went out, then End, and the link is flushed so the
// caller sees the end at once.
void CurlTransfer::finish(CURLcode result) {
  if (result == CURLE_OK) {
    if (!head_sent_) send_head();
    link_.send(CallerLink::End{});
    link_.flush();
    return;
  }
  TransferFailure failure;
  failure.code = result;
  failure.url = spec_.url;
  failure.detail = error_buffer_;
  curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &failure.os_errno);
  curl_off_t connect_time = 0;
  curl_off_t tls_time = 0;
  curl_easy_getinfo(easy_, CURLINFO_CONNECT_TIME_T, &connect_time);
  curl_easy_getinfo(easy_, CURLINFO_APPCONNECT_TIME_T, &tls_time);
  // Only the prefixes "https:" and "HTTPS:" count as TLS here.
  const bool tls = spec_.url.starts_with("https:") || spec_.url.starts_with("HTTPS:");
  // A reused connection reports no connect time; a request already sent shows it was connected.
  long request_size = 0;
  curl_easy_getinfo(easy_, CURLINFO_REQUEST_SIZE, &request_size);
  // For example, an https failure with a connect time of 5000 and a TLS time of 0 counts as
  // unconnected, unless a request size above 0 shows a request went out on a reused connection.
  failure.connected = (connect_time > 0 && (!tls || tls_time > 0)) || request_size > 0;
  failure.head_received = head_sent_;
  failure.request_had_body = !spec_.body.empty();
  fail(client_error_of(failure));
}

// Sends the error and flushes at once, so the caller gets it without waiting for a later flush.
void CurlTransfer::fail(ClientError error) {
  link_.send(std::move(error));
  link_.flush();
}

}  // namespace lorvanta::client
