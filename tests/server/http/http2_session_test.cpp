// The HTTP/2 session driven by bytes alone: a client session's output goes in,
// the server session's output goes back, no socket in between.

#include "server/http/http2_session.hpp"

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <boost/asio/io_context.hpp>
#include <map>
#include <string>
#include <vector>

#include "h2_client_session.hpp"

namespace lorvanta::http {
namespace {

// What the client saw on one stream. fields is keyed by name, so for a repeated name emplace keeps
// only the first value.
struct SeenStream {
  std::map<std::string, std::string> fields;
  std::string body;
  bool closed = false;
  std::uint32_t close_code = 0;
};

// A client-side nghttp2 session that reads and writes only memory. Its callbacks get this object
// as their user data, so it must stay at one address, and copying is deleted.
class MemoryClient {
 public:
  MemoryClient() : session_(testing::open_client_session(this, on_header, on_data, on_close)) {}
  ~MemoryClient() { nghttp2_session_del(session_); }
  MemoryClient(const MemoryClient&) = delete;
  MemoryClient& operator=(const MemoryClient&) = delete;

  // Queues a request with the four pseudo-headers plus x-asked and returns nghttp2's stream id,
  // which is negative on failure. Nothing leaves until output is called.
  std::int32_t get(const std::string& path, const std::string& method = "GET") {
    std::vector<std::pair<std::string, std::string>> all = {{":method", method},
                                                            {":scheme", "http"},
                                                            {":authority", "127.0.0.1"},
                                                            {":path", path},
                                                            {"x-asked", "yes"}};
    std::vector<nghttp2_nv> nv = testing::name_values(all);
    return nghttp2_submit_request(session_, nullptr, nv.data(), nv.size(), nullptr, nullptr);
  }
  // Drains every byte the session has ready. mem_send returns 0 when nothing is left and a
  // negative code on error, and either ends the loop.
  std::string output() {
    std::string out;
    for (;;) {
      const std::uint8_t* data = nullptr;
      ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n <= 0) return out;
      out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
  }
  // Fails the test unless the session consumed every byte it was given.
  void input(const std::string& bytes) {
    ASSERT_EQ(
        nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
        static_cast<ssize_t>(bytes.size()));
  }
  // The value the server announced in its SETTINGS, as this session has received it.
  std::uint32_t server_setting(nghttp2_settings_id id) {
    return nghttp2_session_get_remote_settings(session_, id);
  }
  // operator[] creates an empty entry for an id never seen, so a stream that got nothing reads as
  // not closed with an empty body.
  SeenStream& stream(std::int32_t id) { return streams_[id]; }

 private:
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t namelen, const std::uint8_t* value, std::size_t valuelen, std::uint8_t,
                       void* self) {
    // Keyed by the frame's stream id, so fields from each HEADERS frame land on their own stream.
    static_cast<MemoryClient*>(self)->streams_[frame->hd.stream_id].fields.emplace(
        std::string(reinterpret_cast<const char*>(name), namelen),
        std::string(reinterpret_cast<const char*>(value), valuelen));
    return 0;
  }
  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                     std::size_t len, void* self) {
    static_cast<MemoryClient*>(self)->streams_[id].body.append(reinterpret_cast<const char*>(data), len);
    return 0;
  }
  // Records the code from the peer's or the session's close; NGHTTP2_NO_ERROR is 0.
  static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t code, void* self) {
    SeenStream& stream = static_cast<MemoryClient*>(self)->streams_[id];
    stream.closed = true;
    stream.close_code = code;
    return 0;
  }

  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, SeenStream> streams_;
};

class Http2SessionBytes : public ::testing::Test {
 protected:
  // The session must open before any bytes move between the two sides.
  void SetUp() override { ASSERT_TRUE(session_.open()); }

  // Client bytes in, server bytes back out, until neither side has more.
  void exchange() {
    // Eight rounds bound the loop if a side keeps producing bytes. It returns as soon as a round
    // moves nothing in either direction.
    for (int round = 0; round < 8; ++round) {
      std::string up = client_.output();
      ASSERT_TRUE(session_.receive(reinterpret_cast<const std::uint8_t*>(up.data()), up.size()));
      std::string down;
      // Takes at most 1 << 20 bytes, 1 MiB, of server output per round.
      ASSERT_TRUE(session_.send(down, 1 << 20));
      if (!down.empty()) client_.input(down);
      if (up.empty() && down.empty()) return;
    }
  }

  boost::asio::io_context context_;
  // Lowered to 2 so that three requests are enough to pass the limit.
  ServeOptions options_ = [] {
    ServeOptions options;
    options.max_concurrent_streams = 2;
    return options;
  }();
  // Declared after context_ and options_, which it uses, so both exist when it is built.
  Http2Session session_{context_.get_executor(), options_};
  MemoryClient client_;
};

TEST_F(Http2SessionBytes, HandsOverARequestAndSendsItsAnswer) {
  // The first exchange carries the preface, both SETTINGS frames and the request.
  const std::int32_t id = client_.get("/models?x=1");
  exchange();
  EXPECT_EQ(client_.server_setting(NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS), 2u);

  auto ready = session_.take_ready();
  ASSERT_EQ(ready.size(), 1u);
  Http2Stream& stream = *ready.front();
  // The path is split at '?' into path and query, and :authority moves into its own field instead
  // of the header list.
  EXPECT_EQ(stream.request.method, "GET");
  EXPECT_EQ(stream.request.path, "/models");
  EXPECT_EQ(stream.request.query, "x=1");
  EXPECT_EQ(stream.request.authority, "127.0.0.1");
  EXPECT_FALSE(stream.request.headers.contains(":authority"));
  ASSERT_NE(stream.request.headers.find("x-asked"), nullptr);
  EXPECT_EQ(*stream.request.headers.find("x-asked"), "yes");

  // Connection is a field HTTP/2 does not carry. The client must see it dropped, X-Kind
  // lowercased, content-length 2 taken from "[]", and exactly one date added.
  Response response;
  response.headers.add("X-Kind", "list");
  response.headers.add("Connection", "close");
  response.body = std::string("[]");
  EXPECT_EQ(session_.submit(stream, response, false), Http2Submission::complete);
  exchange();

  SeenStream& seen = client_.stream(id);
  EXPECT_TRUE(seen.closed);
  EXPECT_EQ(seen.fields[":status"], "200");
  EXPECT_EQ(seen.fields["x-kind"], "list");
  EXPECT_EQ(seen.fields["content-length"], "2");
  EXPECT_EQ(seen.fields.count("date"), 1u);
  EXPECT_EQ(seen.fields.count("connection"), 0u);
  EXPECT_EQ(seen.body, "[]");
}

// The three go out before the client learns the limit.
TEST_F(Http2SessionBytes, RefusesAStreamBeyondTheAdvertisedLimit) {
  const std::int32_t first = client_.get("/a");
  const std::int32_t second = client_.get("/b");
  const std::int32_t third = client_.get("/c");
  exchange();
  // With a limit of 2, two streams are handed over and stay open unanswered. The third is reset
  // with REFUSED_STREAM.
  EXPECT_EQ(session_.take_ready().size(), 2u);
  EXPECT_FALSE(client_.stream(first).closed);
  EXPECT_FALSE(client_.stream(second).closed);
  EXPECT_TRUE(client_.stream(third).closed);
  EXPECT_EQ(client_.stream(third).close_code, static_cast<std::uint32_t>(NGHTTP2_REFUSED_STREAM));
}

}  // namespace
}  // namespace lorvanta::http
