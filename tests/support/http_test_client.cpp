#include "support/http_test_client.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "support/row_printer.hpp"

namespace lorvanta::testing {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  return std::string(text);
}

struct Transfer {
  HttpAnswer answer;
  std::optional<std::size_t> hang_up_after;
  std::string upload;
  std::size_t sent = 0;
  curl_slist* headers = nullptr;
  ~Transfer() { curl_slist_free_all(headers); }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.answer.body.append(data, size * count);
  if (transfer.hang_up_after && transfer.answer.body.size() >= *transfer.hang_up_after)
    return 0;  // aborts the transfer
  return size * count;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& headers = static_cast<Transfer*>(user)->answer.headers;
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    headers.clear();  // a new status line: 100 Continue came first
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    headers.emplace_back(lower(std::string(line.substr(0, colon))), trim(line.substr(colon + 1)));
  }
  return size * count;
}

// Small pieces, so the body arrives as many chunks (or DATA frames).
std::size_t on_upload(char* into, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t n = std::min({size * count, transfer.upload.size() - transfer.sent, std::size_t{1000}});
  std::memcpy(into, transfer.upload.data() + transfer.sent, n);
  transfer.sent += n;
  return n;
}

void global_init() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

// Every option is set on each call, so a reused handle carries nothing over.
void prepare(CURL* easy, Protocol protocol, unsigned short port, const HttpCall& call, Transfer& transfer) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + call.path;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                   protocol == Protocol::http2 ? CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(easy, CURLOPT_EXPECT_100_TIMEOUT_MS, 60000L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, nullptr);
  curl_easy_setopt(easy, CURLOPT_POST, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_NOBODY, call.method == "HEAD" ? 1L : 0L);
  if (call.body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, call.body->c_str());
  } else if (call.streamed) {
    transfer.upload = *call.streamed;
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, on_upload);
    curl_easy_setopt(easy, CURLOPT_READDATA, &transfer);
  }
  // curl picks HEAD, POST (with a body) or GET by itself; any other pairing is named.
  const char* implied = call.method == "HEAD" ? "HEAD" : call.body || call.streamed ? "POST" : "GET";
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, call.method == implied ? nullptr : call.method.c_str());
  for (const std::string& header : call.headers)
    transfer.headers = curl_slist_append(transfer.headers, header.c_str());
  // Keep curl from labelling a body as a form of its own accord.
  if (call.body && std::none_of(call.headers.begin(), call.headers.end(),
                                [](const std::string& h) { return lower(h).starts_with("content-type"); })) {
    transfer.headers = curl_slist_append(transfer.headers, "Content-Type:");
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers);
}

void finish(CURL* easy, CURLcode code, Transfer& transfer) {
  transfer.answer.code = code;
  if (code != CURLE_OK) transfer.answer.error = curl_easy_strerror(code);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &transfer.answer.status);
  curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &transfer.answer.new_connections);
  long version = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
  transfer.answer.version = version == CURL_HTTP_VERSION_2_0 ? 20 : 11;
  // The header list is freed with the transfer; the handle must not point at it.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
}

}  // namespace

void PrintTo(const HttpCall& call, std::ostream* out) {
  print_list(*out, '{', '}', call.method, call.path, call.headers, call.body, call.streamed);
}

std::optional<std::string> HttpAnswer::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return std::nullopt;
}

std::size_t HttpAnswer::count(std::string_view name) const {
  return std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; });
}

bool HttpAnswer::has_header(std::string_view line_start) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return lower(h.first + ": " + h.second).starts_with(line_start); });
}

HttpTestClient::HttpTestClient() {
  global_init();
  easy_ = curl_easy_init();
}

HttpTestClient::~HttpTestClient() { curl_easy_cleanup(easy_); }

HttpAnswer HttpTestClient::call(Protocol protocol, unsigned short port, const HttpCall& call,
                                std::optional<std::size_t> hang_up_after) {
  Transfer transfer;
  transfer.hang_up_after = hang_up_after;
  prepare(easy_, protocol, port, call, transfer);
  finish(easy_, curl_easy_perform(easy_), transfer);
  return std::move(transfer.answer);
}

HttpAnswer http_call(Protocol protocol, unsigned short port, const HttpCall& call,
                     std::optional<std::size_t> hang_up_after) {
  return HttpTestClient().call(protocol, port, call, hang_up_after);
}

}  // namespace lorvanta::testing
