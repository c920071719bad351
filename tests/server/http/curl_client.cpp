/*
 * Wraps libcurl for the tests. CurlClient reuses one easy handle across perform() calls so an
 * HTTP/1.1 connection can be kept. perform_together runs several HTTP/2 calls at once on a multi
 * handle with multiplexing. Both paths use prepare, which resets the options a previous call may
 * have set and points every callback at a per-call Transfer, and finish, which copies the status
 * and new-connection count into the Reply.
 */
#include "curl_client.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace lorvanta::http::testing {
namespace {

// libcurl callbacks receive this object's address, so it must outlive the transfer. It owns the
// collected reply, the upload text with its send offset, and the header list it frees on
// destruction.
struct Transfer {
  Reply reply;
  std::string upload;
  std::size_t sent = 0;
  curl_slist* headers = nullptr;
  ~Transfer() { curl_slist_free_all(headers); }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Transfer*>(user)->reply.body.append(data, size * count);
  // Returning the full byte count tells libcurl the data was consumed; a smaller number would make
  // it abort the transfer.
  return size * count;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  // Every header line, the status line included, is stored with CR/LF stripped and fully
  // lowercased, so has_header callers must pass lowercase prefixes.
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::tolower(c); });
  static_cast<Transfer*>(user)->reply.header_lines.push_back(line);
  return size * count;
}

// Small pieces, so the body arrives as many chunks (or DATA frames).
std::size_t on_upload(char* into, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  // Gives at most 1000 bytes per read. A 300 KiB upload (307200 bytes) takes 307 full reads and
  // one of 200 bytes. The next read returns 0, which ends the upload.
  std::size_t n = std::min({size * count, transfer.upload.size() - transfer.sent, std::size_t{1000}});
  std::memcpy(into, transfer.upload.data() + transfer.sent, n);
  transfer.sent += n;
  return n;
}

void global_init() {
  // The static initialiser runs curl_global_init once per process, even when several threads call
  // this; its result is ignored.
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

void prepare(CURL* easy, Protocol protocol, unsigned short port, const Call& call, Transfer& transfer) {
  std::string url = "http://127.0.0.1:" + std::to_string(port) + call.path;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                   protocol == Protocol::http2 ? CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(easy, CURLOPT_EXPECT_100_TIMEOUT_MS, 60000L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  // The easy handle is reused, so body, read callback and method options are reset to a plain GET
  // before this call's settings are applied.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, nullptr);
  curl_easy_setopt(easy, CURLOPT_POST, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  if (call.method == "HEAD") curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  if (call.body) {
    // The size is set before the copy, so libcurl copies exactly that many bytes and the caller's
    // string need not outlive the call.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, call.body->c_str());
  } else if (call.streamed) {
    transfer.upload = *call.streamed;
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // A size of -1 leaves the length unknown. The body then goes out as chunked encoding on
    // HTTP/1.1 and as DATA frames on HTTP/2, fed by on_upload.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, on_upload);
    curl_easy_setopt(easy, CURLOPT_READDATA, &transfer);
  }
  // Methods other than GET, HEAD and POST are sent as a custom request. Otherwise it is cleared,
  // so an earlier PUT cannot stick to a later call.
  if (call.method != "GET" && call.method != "HEAD" && call.method != "POST")
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  else
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
  // The list lives in the Transfer and is freed with it. perform() therefore clears
  // CURLOPT_HTTPHEADER afterwards, so the reused handle is not left pointing at freed memory.
  for (const std::string& header : call.headers)
    transfer.headers = curl_slist_append(transfer.headers, header.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers);
}

void finish(CURL* easy, Transfer& transfer) {
  // Reads the response status and the number of connections this transfer had to open, which is 0
  // when an existing connection was reused.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &transfer.reply.status);
  curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &transfer.reply.new_connections);
}

}  // namespace

// Matches a prefix of any stored lowercase header line, so "content-length" alone matches whatever
// value follows.
bool Reply::has_header(std::string_view line_start) const {
  return std::any_of(header_lines.begin(), header_lines.end(),
                     [&](const std::string& line) { return line.starts_with(line_start); });
}

CurlClient::CurlClient() {
  global_init();
  easy_ = curl_easy_init();
}

CurlClient::~CurlClient() { curl_easy_cleanup(easy_); }

Reply CurlClient::perform(Protocol protocol, unsigned short port, const Call& call) {
  Transfer transfer;
  prepare(easy_, protocol, port, call, transfer);
  transfer.reply.code = curl_easy_perform(easy_);
  finish(easy_, transfer);
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);
  return std::move(transfer.reply);
}

// Multiplexes the calls over HTTP/2 on a multi handle. PIPEWAIT makes each handle wait to share a
// connection rather than open its own, and PRIVATE stores the Transfer pointer so a finished
// message can find its reply.
std::vector<Reply> perform_together(unsigned short port, const std::vector<Call>& calls) {
  global_init();
  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  std::vector<std::unique_ptr<Transfer>> transfers;
  std::vector<CURL*> handles;
  for (const Call& call : calls) {
    transfers.push_back(std::make_unique<Transfer>());
    CURL* easy = curl_easy_init();
    prepare(easy, Protocol::http2, port, call, *transfers.back());
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfers.back().get());
    curl_multi_add_handle(multi, easy);
    handles.push_back(easy);
  }
  int running = 1;
  // Drives all transfers, waiting up to 1000 ms for activity between rounds, until none is running
  // or the multi handle reports an error.
  while (running > 0) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  int left = 0;
  // Copies each finished transfer's result code and info into its reply; messages other than
  // CURLMSG_DONE are skipped.
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    Transfer* transfer = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
    transfer->reply.code = message->data.result;
    finish(message->easy_handle, *transfer);
  }
  std::vector<Reply> replies;
  // Replies come back in the order of calls, whatever order the transfers finished in.
  for (std::size_t i = 0; i < handles.size(); ++i) {
    curl_multi_remove_handle(multi, handles[i]);
    curl_easy_cleanup(handles[i]);
    replies.push_back(std::move(transfers[i]->reply));
  }
  curl_multi_cleanup(multi);
  return replies;
}

}  // namespace lorvanta::http::testing
