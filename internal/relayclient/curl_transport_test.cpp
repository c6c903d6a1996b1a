#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/encoding.h"
#include "base/io.h"
#include "base/text.h"
#include "internal/relayclient/transport.h"
#include "platform/tcp.h"

namespace zuvi::relayclient {
namespace {

// FNV-1a of bytes, in hex: the server's short account of a body it received.
std::string Fnv(std::string_view bytes) {
  uint64_t h = 14695981039346656037ull;
  for (char c : bytes) {
    h ^= static_cast<uint8_t>(c);
    h *= 1099511628211ull;
  }
  return base::EncodeHex(std::string_view(reinterpret_cast<const char*>(&h), 8));
}

// An HTTP/1.1 server on address (127.0.0.1 unless named) that keeps every connection open,
// answers each request with its body's length (for a path beginning "/digest", the length, a space
// and Fnv of the body), and counts the connections it accepted.
class KeepAliveServer {
 public:
  explicit KeepAliveServer(std::string_view address = "127.0.0.1") {
    auto l = platform::TcpListener::Listen(address, 0);
    if (!l) return;
    listener_ = std::move(*l);
    accept_ = std::thread([this] { AcceptAll(); });
  }
  ~KeepAliveServer() {
    cancel_();
    listener_.Close();
    if (accept_.joinable()) accept_.join();
    std::lock_guard lock(mu_);
    for (std::thread& t : serving_) t.join();
  }

  bool ok() const { return listener_.port() != 0; }
  uint16_t port() const { return listener_.port(); }
  std::string URL(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) + std::string(path);
  }
  int accepted() const { return accepted_.load(); }

 private:
  void AcceptAll() {
    while (true) {
      auto conn = listener_.Accept(ctx_);
      if (!conn) return;
      ++accepted_;
      std::lock_guard lock(mu_);
      serving_.emplace_back([this, c = std::move(*conn)]() mutable { Serve(c); });
    }
  }

  void Serve(platform::TcpConn& c) {
    std::string in;
    std::vector<uint8_t> buf(1 << 16);
    while (true) {
      const size_t end = in.find("\r\n\r\n");
      if (end == std::string::npos) {
        auto n = c.Read(ctx_, buf);
        if (!n) return;
        in.append(reinterpret_cast<const char*>(buf.data()), *n);
        continue;
      }
      size_t length = 0;
      std::string_view head = std::string_view(in).substr(0, end);
      while (!head.empty()) {
        const size_t eol = std::min(head.find("\r\n"), head.size());
        const std::string_view line = head.substr(0, eol);
        head.remove_prefix(std::min(eol + 2, head.size()));
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos &&
            base::EqualFoldAscii(base::TrimSpace(line.substr(0, colon)), "content-length")) {
          length = std::stoul(std::string(base::TrimSpace(line.substr(colon + 1))));
        }
      }
      while (in.size() < end + 4 + length) {
        auto n = c.Read(ctx_, buf);
        if (!n) return;
        in.append(reinterpret_cast<const char*>(buf.data()), *n);
      }
      const bool digest = std::string_view(in).substr(in.find(' ') + 1).starts_with("/digest");
      std::string body = std::to_string(length);
      if (digest) body += " " + Fnv(std::string_view(in).substr(end + 4, length));
      in.erase(0, end + 4 + length);
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      if (!c.Write(ctx_, base::AsBytes(answer))) return;
    }
  }

  platform::TcpListener listener_;
  std::pair<base::Context, base::CancelFunc> cancellable_ =
      base::WithCancel(base::Context::Background());
  const base::Context& ctx_ = cancellable_.first;
  base::CancelFunc& cancel_ = cancellable_.second;
  std::atomic<int> accepted_{0};
  std::thread accept_;
  std::mutex mu_;
  std::vector<std::thread> serving_;  // GUARDED_BY(mu_)
};

HttpRequest Request(const std::string& method, const std::string& url,
                    std::optional<std::string> body = std::nullopt) {
  HttpRequest req;
  req.method = method;
  req.url = url;
  req.body = std::move(body);
  return req;
}

// A request whose body is borrowed from the caller.
HttpRequest Borrowing(const std::string& url, std::span<const uint8_t> body) {
  HttpRequest req = Request("PUT", url);
  req.body_view = body;
  return req;
}

// A storage request pinned to the addresses its guard tested reaches its host whether that is a
// name, an IPv4 literal or an IPv6 one, and connects nowhere else.
TEST(CurlTransportTest, PinnedRequestsReachNamesAndAddressLiterals) {
  struct Case {
    std::string_view listen;  // the server's address
    std::string_view host;    // as the URL names it (brackets added for IPv6)
    std::string_view pinned;  // the one address the request may connect to
    bool reached;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "localhost", "127.0.0.1", true},
      {"::1", "::1", "::1", true},
      {"::1", "localhost", "::1", true},
      {"127.0.0.1", "127.0.0.1", "127.0.0.2", false},
      {"::1", "::1", "::2", false},
      {"127.0.0.1", "localhost", "127.0.0.2", false},
  };
  auto transport = NewCurlTransport();
  const base::Context ctx = base::Context::Background();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " pinned to " + std::string(c.pinned));
    KeepAliveServer server(c.listen);
    if (!server.ok()) {
      std::fprintf(stderr, "skipped: this machine cannot listen on %s\n",
                   std::string(c.listen).c_str());
      continue;
    }
    const std::string host = c.host.find(':') != std::string_view::npos
                                 ? "[" + std::string(c.host) + "]"
                                 : std::string(c.host);
    HttpRequest req =
        Request("PUT", "http://" + host + ":" + std::to_string(server.port()) + "/o", "abc");
    req.pins =
        ConnectPins{std::string(c.host), server.port(), {platform::ParseIp(c.pinned).value()}};
    auto resp = transport->RoundTrip(ctx, req);
    if (c.reached) {
      ASSERT_TRUE(resp.has_value()) << resp.error().message();
      EXPECT_EQ(resp->status, 200);
      EXPECT_EQ(resp->body, "3");
    } else {
      ASSERT_FALSE(resp.has_value());
      EXPECT_EQ(server.accepted(), 0);
    }
  }
}

// Each request of a relay transfer (chunk puts, commits, downloads) once took a connection and a
// handshake of its own; the transport keeps them open between requests.
TEST(CurlTransportTest, SuccessiveRequestsShareOneConnection) {
  KeepAliveServer server;
  auto transport = NewCurlTransport();
  const base::Context ctx = base::Context::Background();
  const std::vector<uint8_t> borrowed(200000, 'v');
  const std::vector<HttpRequest> requests = {
      Request("GET", server.URL("/a")),
      Request("PUT", server.URL("/chunk/0"), std::string(300000, 'c')),
      Borrowing(server.URL("/chunk/1"), borrowed),
      Request("POST", server.URL("/commit"), std::string()),
      Request("GET", server.URL("/b")),
  };
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    ExchangeTrace trace;
    HttpRequest req = requests[i];
    req.trace = &trace;
    auto resp = transport->RoundTrip(ctx, req);
    ASSERT_TRUE(resp.has_value()) << resp.error().message();
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->body, std::to_string(req.Body() ? req.Body()->size() : 0));
    EXPECT_TRUE(trace.connected);
    EXPECT_EQ(trace.reused, i > 0);
  }
  EXPECT_EQ(server.accepted(), 1);
}

// Bodies of every size around curl's upload buffers (its 64 KiB default, the chunk-sized ones
// large bodies are sent with, its 2 MiB limit) arrive whole and unchanged, one after the other on
// the same connection, a small one after the large ones included.
TEST(CurlTransportTest, LargeBodiesArriveIntactOnAKeptConnection) {
  KeepAliveServer server;
  auto transport = NewCurlTransport();
  const base::Context ctx = base::Context::Background();
  const size_t sizes[] = {(size_t{64} << 10) + 1, size_t{1} << 20, (size_t{1} << 20) + 16,
                          (size_t{2} << 20) + 5,  size_t{3} << 20, 100};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE(sizes[i]);
    std::vector<uint8_t> body(sizes[i]);
    for (size_t k = 0; k < body.size(); ++k) body[k] = static_cast<uint8_t>(k * 7 + i + (k >> 12));
    auto resp =
        transport->RoundTrip(ctx, Borrowing(server.URL("/digest/" + std::to_string(i)), body));
    ASSERT_TRUE(resp.has_value()) << resp.error().message();
    EXPECT_EQ(resp->status, 200);
    const std::string_view sent(reinterpret_cast<const char*>(body.data()), body.size());
    EXPECT_EQ(resp->body, std::to_string(body.size()) + " " + Fnv(sent));
  }
  EXPECT_EQ(server.accepted(), 1);
}

// Requests at the same time each get a connection; afterwards they are kept for later requests.
TEST(CurlTransportTest, ConcurrentRequestsKeepTheirConnectionsForTheNext) {
  KeepAliveServer server;
  auto transport = NewCurlTransport();
  const base::Context ctx = base::Context::Background();
  constexpr int kWorkers = 3;
  constexpr int kRounds = 4;
  std::atomic<int> ok{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r) {
        auto resp = transport->RoundTrip(
            ctx, Request("PUT", server.URL("/chunk/" + std::to_string(w)), std::string(1000, 'x')));
        if (resp && resp->status == 200 && resp->body == "1000") ++ok;
      }
    });
  }
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(ok.load(), kWorkers * kRounds);
  // Never more connections than requests at once.
  EXPECT_LE(server.accepted(), kWorkers);
}

// How a server sends its answer's body: in pieces with a pause after each, and no more than
// stop_after bytes of it (then it keeps the connection open without sending until it is closed).
struct BodyPace {
  size_t piece = 0;  // 0: all at once
  int64_t pause_ms = 0;
  size_t stop_after = std::string::npos;
};

// A server on 127.0.0.1 that answers the one request of one connection with head and then
// length bytes, and closes it.
class OneAnswerServer {
 public:
  OneAnswerServer(std::string head, size_t length, BodyPace pace = {})
      : head_(std::move(head)), length_(length), pace_(pace) {
    auto l = platform::TcpListener::Listen("127.0.0.1", 0);
    EXPECT_TRUE(l.has_value());
    if (!l) return;
    listener_ = std::move(*l);
    serve_ = std::thread([this] { Serve(); });
  }
  ~OneAnswerServer() {
    listener_.Close();
    serve_.join();
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/c"; }

 private:
  void Serve() {
    const base::Context ctx = base::Context::Background();
    auto c = listener_.Accept(ctx);
    if (!c) return;
    std::string in;
    std::vector<uint8_t> buf(4096);
    while (in.find("\r\n\r\n") == std::string::npos) {
      auto n = c->Read(ctx, buf);
      if (!n) return;
      in.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
    if (!c->Write(ctx, base::AsBytes(head_))) return;
    const size_t sent = std::min(length_, pace_.stop_after);
    const size_t piece = pace_.piece == 0 ? std::max<size_t>(sent, 1) : pace_.piece;
    for (size_t at = 0; at < sent; at += piece) {
      const std::string bytes(std::min(piece, sent - at), 'b');
      if (!c->Write(ctx, base::AsBytes(bytes))) return;
      if (pace_.pause_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(pace_.pause_ms));
    }
    if (sent == length_) return;
    // Silent until the client gives up on the answer and closes the connection.
    while (c->Read(ctx, buf)) {
    }
  }

  const std::string head_;
  const size_t length_;
  const BodyPace pace_;
  platform::TcpListener listener_;
  std::thread serve_;
};

// A body of a told length is collected in one buffer of that size, never one past the
// exchange's cap however long the answer says it is. A buffer the request lends takes the body
// into its own storage when it holds it, whatever it held, so a download after another reuses
// the memory of the one before; one too small is given up for a buffer of the told length.
TEST(CurlTransportTest, AToldBodyLengthSizesTheBufferWithinTheCap) {
  constexpr size_t kChunk = size_t{1} << 20;
  struct Case {
    const char* name;
    size_t told;
    size_t sent;
    size_t cap;
    size_t lent;  // the capacity of the buffer lent; 0: none
    bool truncated;
    size_t capacity;  // of the body collected
    bool in_lent;     // in the lent buffer's storage
  } cases[] = {
      {"a chunk", kChunk, kChunk, kChunk + 1, 0, false, kChunk, false},
      {"an odd length", 1000003, 1000003, 4 << 20, 0, false, 1000003, false},
      {"a length past the cap", size_t{1} << 40, 100000, 4096, 0, true, 4096, false},
      {"a chunk into the last chunk's buffer", kChunk, kChunk, kChunk + 1, kChunk, false, kChunk,
       true},
      {"a short last chunk into a full one's", 70000, 70000, kChunk + 1, kChunk, false, kChunk,
       true},
      {"a chunk into a smaller buffer", kChunk, kChunk, kChunk + 1, 4096, false, kChunk, false},
  };
  auto transport = NewCurlTransport();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneAnswerServer server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.told) +
                               "\r\nConnection: close\r\n\r\n",
                           c.sent);
    HttpRequest req = Request("GET", server.URL());
    req.max_response_bytes = c.cap;
    std::string lent = "the bytes of the chunk before";
    lent.reserve(c.lent);
    const char* storage = lent.data();
    if (c.lent > 0) req.body_buffer = &lent;
    auto resp = transport->RoundTrip(base::Context::Background(), req);
    ASSERT_TRUE(resp.has_value()) << resp.error().message();
    EXPECT_EQ(resp->truncated, c.truncated);
    EXPECT_EQ(resp->body, std::string(std::min(c.sent, c.cap), 'b'));
    EXPECT_EQ(resp->body.capacity(), c.capacity);
    EXPECT_EQ(resp->body.data() == storage, c.in_lent);
    if (c.lent > 0) EXPECT_TRUE(lent.empty());
  }
}

// An answer may take as long as its bytes need on a slow link while they keep coming; one that
// stops coming, or comes slower than its size allows, is cut with a time-out however long its
// base limit is.
TEST(CurlTransportTest, TheTimeLimitsFollowWhatMoves) {
  constexpr size_t kKiB = 1024;
  struct Case {
    const char* name;
    size_t length;
    BodyPace body;
    RequestPace pace;
    std::string error;  // empty: the answer arrives whole
  } cases[] = {
      // 256 KiB at 128 KiB/s: four times the base limit.
      {"an answer slower than the base arrives while it moves",
       256 * kKiB,
       {8 * kKiB, 62, std::string::npos},
       {500, 32 * kKiB, 3000},
       ""},
      {"an answer that stops coming is cut",
       1024 * kKiB,
       {0, 0, 64 * kKiB},
       {600'000, 1024, 1000},
       "relay transport: nothing moved for too long"},
      {"an answer slower than its size allows is cut",
       2000,
       {1, 50, std::string::npos},
       {300, 1 << 20, 60'000},
       "relay transport: slower than its size allows"},
  };
  auto transport = NewCurlTransport();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneAnswerServer server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.length) +
                               "\r\nConnection: close\r\n\r\n",
                           c.length, c.body);
    HttpRequest req = Request("GET", server.URL());
    req.max_response_bytes = c.length + 1;
    req.pace = c.pace;
    auto resp = transport->RoundTrip(base::Context::Background(), req);
    if (c.error.empty()) {
      ASSERT_TRUE(resp.has_value()) << resp.error().message();
      EXPECT_EQ(resp->body.size(), c.length);
    } else {
      ASSERT_FALSE(resp.has_value());
      EXPECT_TRUE(resp.error().Is(kErrTransportTimeout)) << resp.error().message();
      EXPECT_EQ(resp.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace zuvi::relayclient
