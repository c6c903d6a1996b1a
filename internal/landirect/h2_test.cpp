// The HTTP/2 server over one pinned TLS connection, driven by a bare client that asks for chunks
// and then stops reading, so that the server's output backs up.
#include "internal/landirect/h2.h"

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "internal/landirect/landirect.h"
#include "internal/landirect/protocol.h"
#include "internal/landirect/test_util.h"
#include "internal/landirect/tls.h"
#include "platform/tcp.h"

namespace zuvi::landirect {
namespace {

using testutil::kToken;
using testutil::kTransferID;

// A TLS connection pair on 127.0.0.1, pinned both ways.
struct TlsPair {
  std::unique_ptr<TlsConn> server, client;
};

TlsPair Connect() {
  TlsPair out;
  auto bg = base::Context::Background();
  auto scert = Certificate::Make(base::RealClock().Now());
  auto ccert = Certificate::Make(base::RealClock().Now());
  if (!scert || !ccert) return out;
  auto lis = platform::TcpListener::Listen("127.0.0.1", 0);
  if (!lis) return out;
  std::thread accept([&] {
    auto tcp = lis->Accept(bg);
    if (!tcp) return;
    auto conn = TlsConn::Handshake(bg, std::move(*tcp),
                                   TlsConfig::New(*scert, (*ccert)->fingerprint(), true), 0);
    if (conn) out.server = std::move(*conn);
  });
  auto tcp = platform::DialTcp(bg, "", "127.0.0.1", lis->port(), 0);
  if (tcp) {
    auto conn = TlsConn::Handshake(bg, std::move(*tcp),
                                   TlsConfig::New(*ccert, (*scert)->fingerprint(), false), 0);
    if (conn) out.client = std::move(*conn);
  }
  accept.join();
  return out;
}

// The opening of a bare HTTP/2 client with the largest windows, and n chunk requests of file 1.
std::string ChunkRequests(int n) {
  nghttp2_session_callbacks* cbs = nullptr;
  nghttp2_session_callbacks_new(&cbs);
  nghttp2_session* s = nullptr;
  nghttp2_session_client_new(&s, cbs, nullptr);
  nghttp2_session_callbacks_del(cbs);
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, NGHTTP2_MAX_WINDOW_SIZE}};
  nghttp2_submit_settings(s, NGHTTP2_FLAG_NONE, settings, 1);
  nghttp2_session_set_local_window_size(s, NGHTTP2_FLAG_NONE, 0, NGHTTP2_MAX_WINDOW_SIZE);
  const std::string auth = "Bearer " + std::string(kToken);
  for (int i = 0; i < n; ++i) {
    const std::string path =
        "/v1/transfers/" + std::string(kTransferID) + "/files/1/chunks/" + std::to_string(i);
    const std::pair<std::string, std::string> h[] = {
        {":method", "GET"}, {":scheme", "https"},    {":authority", "peer"},
        {":path", path},    {"authorization", auth}, {std::string(kVerifiedBytesHeader), "0"}};
    std::vector<nghttp2_nv> nv;
    for (const auto& [k, v] : h) {
      nv.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(k.data())),
                    reinterpret_cast<uint8_t*>(const_cast<char*>(v.data())), k.size(), v.size(),
                    NGHTTP2_NV_FLAG_NONE});
    }
    nghttp2_submit_request(s, nullptr, nv.data(), nv.size(), nullptr, nullptr);
  }
  std::string out;
  const uint8_t* data = nullptr;
  for (ssize_t got; (got = nghttp2_session_mem_send(s, &data)) > 0;) {
    out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(got));
  }
  nghttp2_session_del(s);
  return out;
}

// A PING frame from the client, which the server answers into its backed-up output.
std::string PingFrame() {
  std::string frame = {0, 0, 8, 6, 0, 0, 0, 0, 0};
  frame.append(8, 'p');
  return frame;
}

// A connection whose peer takes no more bytes is closed once nothing could be written for 45 s
// on the serving context's clock, although its streams are open and no PING is due yet.
//
// Under load the kernel can still drain a little of the server's socket after the output first
// backed up, so the server may write again after the clock moved and its 45 s start over. Each
// round therefore waits out the stall the server last reported; a client PING read after the stall
// began keeps the server's own PING from coming due first.
TEST(H2ServerTest, ConnectionWhoseOutputStallsIsClosedAfter45Seconds) {
  testutil::MemorySource src;
  src.AddFile(1, "big.bin", testutil::Content(8 * kChunkSize, 3));
  auto handler = NewHandler(kTransferID, kToken, src.MakeSource());
  ASSERT_TRUE(handler);
  TlsPair pair = Connect();
  ASSERT_TRUE(pair.server && pair.client);

  base::ManualClock clock;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<WriteStall> stall;  // the last one the server reported
  bool served = false;
  std::thread serve([&] {
    ServeH2(base::Context::Background(clock), *pair.server, **handler, false,
            [&](const WriteStall& s) {
              std::lock_guard lock(mu);
              stall = s;
              cv.notify_all();
            });
    std::lock_guard lock(mu);
    served = true;
    cv.notify_all();
  });
  const auto send = [&](const std::string& bytes) {
    return pair.client->WriteAll(base::Context::Background(),
                                 {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, 0);
  };

  // Eight chunks of 4 MiB with every window open, never read: more than the sockets can hold.
  EXPECT_TRUE(send(ChunkRequests(8)));
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return stall.has_value() || served; });
  EXPECT_FALSE(served) << "the connection ended before its output backed up";
  bool early = false;
  for (int round = 0; round < 50 && !served && !early; ++round) {
    const int64_t since = stall->stalled_since;
    if (stall->last_received < since) {
      lock.unlock();
      EXPECT_TRUE(send(PingFrame()));
      lock.lock();
      cv.wait(lock, [&] { return served || stall->last_received >= since; });
      early = served;
      if (early) break;
    }
    lock.unlock();
    clock.Advance(since + 44'999 - clock.Now());
    lock.lock();
    early = served;
    if (early) break;
    lock.unlock();
    clock.Advance(1);
    lock.lock();
    // Either the connection closes now or the server wrote again and reports a later stall.
    cv.wait(lock, [&] { return served || stall->stalled_since != since; });
  }
  EXPECT_FALSE(early) << "closed before 45 s of stalled output";
  EXPECT_TRUE(served) << "still open after 50 rounds of stalled output";
  const bool open = !served;
  lock.unlock();
  if (open) pair.server->tcp().Shutdown();
  serve.join();
}

// Serves bodies written in pieces of the sizes asked for in the path, then a trailer.
class PiecesHandler final : public Handler {
 public:
  static std::string Body(const std::vector<size_t>& pieces) {
    size_t total = 0;
    for (size_t n : pieces) total += n;
    return testutil::Content(total, 9);
  }
  void ServeHTTP(const Request& req, ResponseWriter& w) override {
    std::vector<size_t> pieces;
    for (std::string_view p = std::string_view(req.path).substr(1); !p.empty();) {
      const size_t comma = p.find(',');
      pieces.push_back(std::stoul(std::string(p.substr(0, comma))));
      p = comma == std::string_view::npos ? std::string_view() : p.substr(comma + 1);
    }
    const std::string body = Body(pieces);
    w.WriteHeader(200);
    size_t at = 0;
    for (size_t n : pieces) {
      if (!w.Write({reinterpret_cast<const uint8_t*>(body.data()) + at, n})) return;
      at += n;
    }
    w.SetTrailer("x-end", "yes");
  }
};

// Response bodies arrive whole and in order however they were written and however they are
// read: pieces from one byte to several queue blocks, read with buffers smaller and larger than
// what is buffered, and a short body read with a buffer far larger than the body.
TEST(H2ClientTest, BodiesArriveWholeWhateverThePieces) {
  TlsPair pair = Connect();
  ASSERT_TRUE(pair.server && pair.client);
  PiecesHandler handler;
  std::thread serve([&] { ServeH2(base::Context::Background(), *pair.server, handler, false); });
  auto client = H2Client::Start(base::Context::Background(), std::move(pair.client), 0);
  ASSERT_TRUE(client);
  const std::vector<std::vector<size_t>> bodies = {
      {10},
      {1, 1, 1},
      {(3 << 20) + 5},
      {1, 700 << 10, 100 << 10, 1, (1 << 20) + 3, 64 << 10},
  };
  const std::vector<size_t> reads = {1, 7, 1 << 20, 300 << 10, 4096};
  for (const std::vector<size_t>& pieces : bodies) {
    std::string path;
    for (size_t n : pieces) path += (path.empty() ? "/" : ",") + std::to_string(n);
    Request req;
    req.method = "GET";
    req.path = path;
    auto resp = (*client)->Do(std::move(req));
    ASSERT_TRUE(resp) << path;
    ASSERT_EQ(resp->status, 200);
    std::string got;
    std::vector<uint8_t> buf(1 << 20);
    for (size_t r = 0;; ++r) {
      const size_t want = reads[r % reads.size()];
      auto n = resp->body->Read({buf.data(), want});
      ASSERT_TRUE(n) << path << ": " << n.error().message();
      if (*n == 0) break;
      ASSERT_LE(*n, want);
      got.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
    EXPECT_TRUE(got == PiecesHandler::Body(pieces)) << path << ": " << got.size() << " bytes";
    EXPECT_EQ(HeaderValue(resp->body->trailers(), "x-end").value_or(""), "yes") << path;
    resp->body->Close();
  }
  (*client)->Close();
  serve.join();
}

}  // namespace
}  // namespace zuvi::landirect
