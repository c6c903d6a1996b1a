#include "app/service/internal/httpd/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/io.h"
#include "internal/localapi/transport.h"
#include "platform/unix_socket.h"

namespace zuvi::httpd {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Sends raw bytes on a fresh connection and returns everything the server wrote until it closed.
std::string RawExchange(const std::string& socket_path, std::string_view bytes) {
  asio::io_context io;
  asio::local::stream_protocol::socket sock(io);
  sock.connect(asio::local::stream_protocol::endpoint(socket_path));
  asio::write(sock, asio::buffer(bytes.data(), bytes.size()));
  std::string out;
  boost::system::error_code ec;
  asio::read(sock, asio::dynamic_buffer(out), ec);
  return out;
}

// The handlers of /wait/{id}: each waits until the test releases its id or its context ends, and
// shows what it saw.
struct Waits {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, base::Context> started;  // GUARDED_BY(mu)
  std::map<std::string, base::Status> ended;     // GUARDED_BY(mu); the context's cause, or success
  std::set<std::string> released;                // GUARDED_BY(mu)

  Response Run(const base::Context& ctx, const std::string& id) {
    std::unique_lock lock(mu);
    started.emplace(id, ctx);
    cv.notify_all();
    base::Status waited = ctx.Wait(lock, cv, [&] { return released.contains(id); });
    ended.emplace(id, waited ? base::Status() : ctx.Cause());
    cv.notify_all();
    Response r;
    r.body = "waited " + id;
    return r;
  }
  // Waits for pred (under mu); false when it still fails after a bound far beyond any wait the
  // tests mean.
  template <typename Pred>
  bool Await(Pred pred) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(60), pred);
  }
  bool Started(const std::string& id) {
    return Await([&] { return started.contains(id); });
  }
  bool Ended(const std::string& id) {
    return Await([&] { return ended.contains(id); });
  }
  void Release(const std::string& id) {
    std::lock_guard lock(mu);
    released.insert(id);
    cv.notify_all();
  }
  base::Status Cause(const std::string& id) {
    std::lock_guard lock(mu);
    return ended.at(id);
  }
  bool Done(const std::string& id) {
    std::lock_guard lock(mu);
    return started.at(id).Done();
  }
};

size_t Count(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuvi-httpd-XXXXXX";
    dir_ = mkdtemp(tmpl);
    socket_ = dir_ + "/s.sock";
    router_.Handle("GET", "/echo/{id}",
                   [](const base::Context&, const Request& req, const Params& p) {
                     Response r;
                     r.content_type = "text/plain";
                     r.body = p.Get("id") + "|" + req.Query("q");
                     return r;
                   });
    router_.Handle("GET", "/header/{name}",
                   [](const base::Context&, const Request& req, const Params& p) {
                     Response r;
                     r.body = "[" + req.HeaderValue(p.Get("name")) + "]";
                     return r;
                   });
    router_.Handle(
        "POST", "/size",
        [](const base::Context&, const Request& req, const Params&) {
          Response r;
          r.body = std::to_string(req.body.size());
          return r;
        },
        Body::kContent);
    router_.Handle("POST", "/record", [](const base::Context&, const Request& req, const Params&) {
      Response r;
      r.body = std::to_string(req.body.size());
      return r;
    });
    for (const char* method : {"GET", "POST"}) {
      router_.Handle(method, "/wait/{id}",
                     [this](const base::Context& ctx, const Request&, const Params& p) {
                       return waits_.Run(ctx, p.Get("id"));
                     });
    }
    router_.HandleStream("GET", "/chunks",
                         [](const base::Context&, const Request&, const Params&, Stream& s) {
                           ASSERT_TRUE(s.Begin(200, {{"Trailer", "X-Done"}}, -1));
                           ASSERT_TRUE(s.Write("hello "));
                           ASSERT_TRUE(s.Write("world"));
                           ASSERT_TRUE(s.End({{"X-Done", "complete"}}));
                         });
    router_.HandleStream(
        "GET", "/hold", [this](const base::Context& ctx, const Request&, const Params&, Stream& s) {
          ASSERT_TRUE(s.Begin(200, {}, -1));
          ASSERT_TRUE(s.Write("held\n"));
          held_.set_value();
          s.WaitPeerClosed(ctx);
        });
  }
  void TearDown() override {
    if (server_) server_->Stop();
    fs::remove_all(dir_);
  }
  void StartServer(Limits limits = {}) {
    auto s = Server::Start(socket_, router_, limits);
    ASSERT_TRUE(s) << s.error().message();
    server_ = std::move(*s);
  }

  std::string dir_;
  std::string socket_;
  Router router_;
  std::unique_ptr<Server> server_;
  std::promise<void> held_;
  Waits waits_;
};

TEST_F(ServerTest, KeepAliveServesPipelinedRequestsOnOneConnection) {
  StartServer();
  std::string out = RawExchange(socket_,
                                "GET /echo/a%2Fb?q=x+y HTTP/1.1\r\nHost: x\r\n\r\n"
                                "GET /echo/two HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(Count(out, "HTTP/1.1 200 OK"), 2u) << out;
  EXPECT_NE(out.find("a/b|x y"), std::string::npos) << out;
  EXPECT_NE(out.find("Connection: keep-alive"), std::string::npos);
  EXPECT_NE(out.find("two|"), std::string::npos);
}

TEST_F(ServerTest, OversizedOrMalformedRequestsGetTheirErrorAndCloseOnlyThatConnection) {
  Limits limits;
  limits.max_header_bytes = 1024;
  limits.max_body_bytes = 100;
  StartServer(limits);
  struct Case {
    std::string request;
    std::string status;
  };
  const Case cases[] = {
      {"GET /echo/a HTTP/1.1\r\nX-Big: " + std::string(2000, 'a') + "\r\n\r\n", "431"},
      {"POST /size HTTP/1.1\r\nContent-Length: 101\r\n\r\n" + std::string(101, 'b'), "413"},
      {"GARBAGE\r\n\r\n", "400"},
      {"GET /echo/%zz HTTP/1.1\r\n\r\n", "400"},
      {"GET /missing HTTP/1.1\r\nConnection: close\r\n\r\n", "404"},
      {"PUT /echo/a HTTP/1.1\r\nConnection: close\r\n\r\n", "405"},
  };
  for (const Case& c : cases) {
    std::string out = RawExchange(socket_, c.request + "GET /echo/after HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(out.starts_with("HTTP/1.1 " + c.status)) << out;
    EXPECT_NE(out.find("\"error\""), std::string::npos) << out;
    EXPECT_EQ(out.find("after|"), std::string::npos) << "served after closing: " << out;
  }
  // The server still serves everyone else.
  std::string ok = RawExchange(socket_,
                               "POST /size HTTP/1.1\r\nContent-Length: 100\r\n"
                               "Connection: close\r\n\r\n" +
                                   std::string(100, 'c'));
  EXPECT_TRUE(ok.starts_with("HTTP/1.1 200")) << ok;
  EXPECT_TRUE(ok.ends_with("100"));
}

TEST_F(ServerTest, ObsoleteLineFoldingIsMalformedWhileBlanksInsideAValueAreKept) {
  StartServer();
  const char* const folded[] = {
      "GET /header/X-A HTTP/1.1\r\nX-A: one\r\n two\r\n\r\n",
      "GET /header/X-A HTTP/1.1\r\nHost: x\r\nX-A: one\r\n\ttwo\r\nX-B: b\r\n\r\n",
      "GET /header/X-A HTTP/1.1\r\nX-A:\r\n two\r\n\r\n",
      "GET /header/X-A HTTP/1.1\r\nX-A: one\r\n \r\n\r\n",
      "POST /record HTTP/1.1\r\nContent-Length:\r\n 2\r\n\r\nok",
      "POST /record HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: a\r\n b\r\n\r\n",
  };
  for (std::string_view request : folded) {
    SCOPED_TRACE(request);
    std::string out = RawExchange(
        socket_, std::string(request) + "GET /echo/after HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(out.starts_with("HTTP/1.1 400")) << out;
    EXPECT_NE(out.find("Connection: close"), std::string::npos) << out;
    EXPECT_NE(out.find("malformed request: obsolete line folding in header "), std::string::npos)
        << out;
    EXPECT_NE(out.find("\"invalid_argument\""), std::string::npos) << out;
    EXPECT_EQ(out.find("after|"), std::string::npos) << "served after closing: " << out;
    // The next request, on a new connection, is served.
    std::string next = RawExchange(socket_, "GET /echo/next HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(next.starts_with("HTTP/1.1 200")) << next;
    EXPECT_TRUE(next.ends_with("next|")) << next;
  }
  struct Kept {
    const char* header;
    const char* value;
  };
  const Kept kept[] = {
      {"X-A: one two", "one two"},
      {"X-A: one\ttwo", "one\ttwo"},
      {"X-A: \t one  two \t", "one  two"},
  };
  for (const Kept& k : kept) {
    SCOPED_TRACE(k.header);
    std::string out = RawExchange(socket_, std::string("GET /header/X-A HTTP/1.1\r\n") + k.header +
                                               "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(out.starts_with("HTTP/1.1 200")) << out;
    EXPECT_TRUE(out.ends_with(std::string("[") + k.value + "]")) << out;
  }
}

TEST_F(ServerTest, IdleConnectionIsClosedAfterTheTimeout) {
  Limits limits;
  limits.idle_timeout_ms = 30;
  StartServer(limits);
  EXPECT_EQ(RawExchange(socket_, ""), "");
  // A partial request is dropped the same way.
  EXPECT_EQ(RawExchange(socket_, "GET /echo/a HTTP/1.1\r\n"), "");
}

TEST_F(ServerTest, SocketIsOwnerOnly) {
  StartServer();
  fs::file_status st = fs::status(socket_);
  EXPECT_EQ(st.type(), fs::file_type::socket);
  EXPECT_EQ(st.permissions(), fs::perms::owner_read | fs::perms::owner_write);
  server_->Stop();
  EXPECT_FALSE(fs::exists(socket_));
}

// A path one byte longer than a socket address holds is refused with the path and the limit; the
// longest one that fits is served.
TEST_F(ServerTest, ASocketPathLongerThanASocketAddressHoldsIsRefused) {
  const size_t max = platform::MaxDirectSocketPath();
  const std::string base = dir_ + "/";
  ASSERT_LT(base.size() + 1, max);
  const std::string fits = base + std::string(max - base.size(), 's');
  const std::string too_long = fits + "s";
  auto refused = Server::Start(too_long, router_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "the socket path " + too_long + " is " + std::to_string(max + 1) +
                " bytes long; a Unix socket path holds at most " + std::to_string(max) + " bytes");
  EXPECT_FALSE(fs::exists(too_long));
  socket_ = fits;
  StartServer();
  EXPECT_EQ(fs::status(fits).type(), fs::file_type::socket);
}

TEST_F(ServerTest, ClientTransportGetsChunkedBodyTrailerAndLargeBodies) {
  StartServer();
  auto transport = api::NewSocketTransport(socket_);
  auto ctx = base::Context::Background();
  auto resp = transport->RoundTrip(ctx, api::Request{"GET", "/chunks", std::nullopt, {}});
  ASSERT_TRUE(resp) << resp.error().message();
  auto body = base::ReadAll(**resp, 1 << 20);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "hello world");
  EXPECT_EQ((*resp)->Trailer("X-Done"), "complete");

  // Large enough for the client to ask for 100-continue.
  std::string big(2 * 1024 * 1024, 'x');
  auto posted = transport->RoundTrip(ctx, api::Request{"POST", "/size", big, {}});
  ASSERT_TRUE(posted) << posted.error().message();
  auto size = base::ReadAll(**posted, 1024);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, std::to_string(big.size()));
}

TEST_F(ServerTest, StopEndsHeldStreams) {
  StartServer();
  asio::io_context io;
  asio::local::stream_protocol::socket sock(io);
  sock.connect(asio::local::stream_protocol::endpoint(socket_));
  std::string req = "GET /hold HTTP/1.1\r\n\r\n";
  asio::write(sock, asio::buffer(req));
  held_.get_future().wait();
  EXPECT_EQ(server_->connections(), 1u);
  server_->Stop();
  std::string out;
  boost::system::error_code ec;
  asio::read(sock, asio::dynamic_buffer(out), ec);
  EXPECT_NE(out.find("held"), std::string::npos);
}

TEST_F(ServerTest, HeldStreamEndsWhenThePeerCloses) {
  StartServer();
  {
    asio::io_context io;
    asio::local::stream_protocol::socket sock(io);
    sock.connect(asio::local::stream_protocol::endpoint(socket_));
    std::string req = "GET /hold HTTP/1.1\r\n\r\n";
    asio::write(sock, asio::buffer(req));
    held_.get_future().wait();
  }
  // The handler returns once it sees the close; the next accept reaps its thread.
  while (server_->connections() != 0) std::this_thread::yield();
  SUCCEED();
}

// A connected socket on the server, read and written directly.
class RawConn {
 public:
  explicit RawConn(const std::string& socket_path) : sock_(io_) {
    sock_.connect(asio::local::stream_protocol::endpoint(socket_path));
  }
  void Send(std::string_view bytes) {
    asio::write(sock_, asio::buffer(bytes.data(), bytes.size()));
  }
  // Reads until text appears in what was read (or the server closes); returns all read so far.
  std::string ReadUntil(std::string_view text) {
    boost::system::error_code ec;
    while (got_.find(text) == std::string::npos && !ec) {
      char buf[4096];
      size_t n = sock_.read_some(asio::buffer(buf), ec);
      got_.append(buf, n);
    }
    return got_;
  }
  void ShutdownSend() { sock_.shutdown(asio::local::stream_protocol::socket::shutdown_send); }
  void Close() { sock_.close(); }
  // Everything until the server closes.
  std::string ReadToEnd() {
    boost::system::error_code ec;
    asio::read(sock_, asio::dynamic_buffer(got_), ec);
    return got_;
  }

 private:
  asio::io_context io_;
  asio::local::stream_protocol::socket sock_;
  std::string got_;
};

// A body is refused from its head: over its route's bound with 413 before any of it is sent, and
// with 503 while other bodies hold the in-flight budget, which their replies give back.
TEST_F(ServerTest, BodiesAreBoundedPerRouteAndAltogether) {
  Limits limits;
  limits.max_body_bytes = 1000;
  limits.max_record_body_bytes = 100;
  limits.max_inflight_body_bytes = 1500;
  limits.idle_timeout_ms =
      10'000;  // a server that waits for the body answers nothing for this long
  StartServer(limits);
  struct Case {
    std::string target;
    size_t length;
    std::string status;
  } cases[] = {
      {"/record", 101, "413"},
      {"/record", 60 * 1024 * 1024, "413"},
      {"/size", 1001, "413"},
      {"/missing", 101, "413"},  // no route: a record's bound
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + std::to_string(c.length));
    RawConn conn(socket_);
    // Only the head is sent: the answer may not wait for the body.
    conn.Send("POST " + c.target + " HTTP/1.1\r\nContent-Length: " + std::to_string(c.length) +
              "\r\n\r\n");
    std::string out = conn.ReadToEnd();
    EXPECT_TRUE(out.starts_with("HTTP/1.1 " + c.status)) << out;
  }
  // Within the bounds a body is served.
  EXPECT_TRUE(RawExchange(socket_,
                          "POST /record HTTP/1.1\r\nContent-Length: 100\r\n"
                          "Connection: close\r\n\r\n" +
                              std::string(100, 'r'))
                  .ends_with("100"));

  // One body of 1000 bytes being read leaves 500 of the budget: a second one is refused.
  RawConn first(socket_);
  first.Send("POST /size HTTP/1.1\r\nContent-Length: 1000\r\nExpect: 100-continue\r\n\r\n");
  ASSERT_NE(first.ReadUntil("100 Continue").find("100 Continue"), std::string::npos);
  std::string busy = RawExchange(
      socket_, "POST /size HTTP/1.1\r\nContent-Length: 600\r\n\r\n" + std::string(600, 'b'));
  EXPECT_TRUE(busy.starts_with("HTTP/1.1 503")) << busy;
  EXPECT_NE(busy.find("\"reason\":\"unavailable\""), std::string::npos) << busy;
  first.Send(std::string(1000, 'a') +
             "POST /size HTTP/1.1\r\nContent-Length: 1\r\n"
             "Connection: close\r\n\r\nz");
  std::string served = first.ReadToEnd();
  EXPECT_EQ(Count(served, "HTTP/1.1 200"), 2u) << served;
  // Given back: the same body is served now.
  std::string again = RawExchange(socket_,
                                  "POST /size HTTP/1.1\r\nContent-Length: 600\r\n"
                                  "Connection: close\r\n\r\n" +
                                      std::string(600, 'b'));
  EXPECT_TRUE(again.ends_with("600")) << again;
}

// An answer given from a request's head reaches a client that sends the whole body before it
// reads: what it still sends is read and dropped, the connection is not reset under it.
TEST_F(ServerTest, AnEarlyAnswerReachesAClientStillSendingTheBody) {
  Limits limits;
  limits.max_record_body_bytes = 100;
  StartServer(limits);
  struct Case {
    std::string name;
    std::string head;
    std::string status;
  } cases[] = {
      {"declared too large", "POST /record HTTP/1.1\r\nContent-Length: 4194304\r\n\r\n", "413"},
      {"chunks past the bound",
       "POST /record HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n400000\r\n", "413"},
  };
  // Far more than the sockets' buffers hold: the send completes only if the server reads it.
  const std::string rest(4 << 20, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConn conn(socket_);
    conn.Send(c.head + rest.substr(0, 200));
    // The whole answer is in before the rest of the body goes out.
    ASSERT_NE(conn.ReadUntil("\"invalid_argument\"}").find("\"invalid_argument\"}"),
              std::string::npos);
    EXPECT_NO_THROW(conn.Send(rest));
    std::string out = conn.ReadToEnd();
    EXPECT_TRUE(out.starts_with("HTTP/1.1 " + c.status)) << out;
  }
  // The server still serves.
  EXPECT_TRUE(RawExchange(socket_, "GET /echo/after HTTP/1.1\r\nConnection: close\r\n\r\n")
                  .ends_with("after|"));
}

// Stop ends a connection in the middle of a body at once.
TEST_F(ServerTest, StopEndsABodyBeingRead) {
  StartServer();
  RawConn conn(socket_);
  conn.Send("POST /size HTTP/1.1\r\nContent-Length: 50000000\r\nExpect: 100-continue\r\n\r\n");
  ASSERT_NE(conn.ReadUntil("100 Continue").find("100 Continue"), std::string::npos);
  conn.Send(std::string(1 << 20, 'x'));
  const auto begun = std::chrono::steady_clock::now();
  server_->Stop();
  // The desktop's helper waits 12 s for a service to stop.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(12));
  conn.ReadToEnd();  // closed
}

// Idle connections beyond their bound make room for new ones, oldest first: among hundreds of
// silent connections a client is still served, and so is the newest of the silent ones.
TEST_F(ServerTest, IdleConnectionsMakeRoomOldestFirst) {
  Limits limits;
  limits.max_connections = 40;
  limits.max_idle_connections = 30;
  StartServer(limits);
  std::vector<std::unique_ptr<RawConn>> idle;
  for (int i = 0; i < 600; ++i) idle.push_back(std::make_unique<RawConn>(socket_));
  std::string out = RawExchange(socket_, "GET /echo/served HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(out.find("served|"), std::string::npos) << out;
  // The oldest was closed for room; the newest still serves.
  EXPECT_EQ(idle.front()->ReadToEnd(), "");
  idle.back()->Send("GET /echo/last HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(idle.back()->ReadToEnd().find("last|"), std::string::npos);
  // The closed ones go; what stays open is within the bound.
  while (server_->connections() > limits.max_connections) std::this_thread::yield();
}

// A client that closes its connection while its request's handler runs ends the handler's
// context, whether it closes cleanly or with the server's interim answer still unread.
TEST_F(ServerTest, AClientThatClosesEndsItsHandlersContext) {
  StartServer();
  const struct {
    std::string id;
    std::string request;
    std::string read_first;  // what the server sends before the handler runs, left unread
  } cases[] = {
      {"closed", "GET /wait/closed HTTP/1.1\r\n\r\n", ""},
      {"unread",
       "POST /wait/unread HTTP/1.1\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\nok",
       "100 Continue"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    {
      RawConn conn(socket_);
      conn.Send(c.request);
      ASSERT_TRUE(waits_.Started(c.id));
    }
    ASSERT_TRUE(waits_.Ended(c.id)) << "the handler still runs for a client that is gone";
    base::Status cause = waits_.Cause(c.id);
    ASSERT_FALSE(cause);
    EXPECT_TRUE(cause.error().Is(kErrClientGone)) << cause.error().message();
  }
  // The connections are let go, and the server serves on.
  while (server_->connections() != 0) std::this_thread::yield();
  EXPECT_TRUE(RawExchange(socket_, "GET /echo/after HTTP/1.1\r\nConnection: close\r\n\r\n")
                  .ends_with("after|"));
}

// Neither the next request of a keep-alive connection arriving while a handler runs, nor a client
// that only shuts down its sending side, is a hang-up: the handler runs on and its reply (and the
// next request's) is written.
TEST_F(ServerTest, APipelinedRequestOrAHalfCloseIsNoHangUp) {
  StartServer();
  const struct {
    std::string id;
    std::function<void(RawConn&)> meanwhile;
    std::string next_reply;
  } cases[] = {
      {"pipelined",
       [](RawConn& conn) { conn.Send("GET /echo/next HTTP/1.1\r\nConnection: close\r\n\r\n"); },
       "next|"},
      {"half-closed", [](RawConn& conn) { conn.ShutdownSend(); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    RawConn conn(socket_);
    conn.Send("GET /wait/" + c.id + " HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(waits_.Started(c.id));
    c.meanwhile(conn);
    // The hang-up of another client, seen after what this one did: had that counted as a hang-up,
    // this handler's context would have ended first.
    const std::string other = c.id + "-other";
    {
      RawConn gone(socket_);
      gone.Send("GET /wait/" + other + " HTTP/1.1\r\n\r\n");
      ASSERT_TRUE(waits_.Started(other));
    }
    ASSERT_TRUE(waits_.Ended(other));
    EXPECT_FALSE(waits_.Done(c.id));
    waits_.Release(c.id);
    std::string out = conn.ReadToEnd();
    EXPECT_TRUE(out.starts_with("HTTP/1.1 200")) << out;
    EXPECT_NE(out.find("waited " + c.id), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with(c.next_reply)) << out;
    EXPECT_EQ(Count(out, "HTTP/1.1 200"), c.next_reply.empty() ? 1u : 2u) << out;
    EXPECT_TRUE(waits_.Cause(c.id));
  }
}

// The local API's client gives up on a request when its context ends, and closes the connection
// rather than leaving it to the server: the handler's context ends.
TEST_F(ServerTest, AClientTransportThatGivesUpEndsTheHandlersContext) {
  StartServer();
  auto transport = api::NewSocketTransport(socket_);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto call = std::async(std::launch::async, [&, ctx = ctx] {
    return transport->RoundTrip(ctx, api::Request{"GET", "/wait/api", std::nullopt, {}});
  });
  ASSERT_TRUE(waits_.Started("api"));
  cancel();
  auto got = call.get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(base::kCanceled)) << got.error().message();
  ASSERT_TRUE(waits_.Ended("api")) << "the handler still runs for a client that gave up";
  base::Status cause = waits_.Cause("api");
  ASSERT_FALSE(cause);
  EXPECT_TRUE(cause.error().Is(kErrClientGone)) << cause.error().message();
  // The transport still serves the next request, on a new connection.
  waits_.Release("again");
  auto again = transport->RoundTrip(base::Context::Background(),
                                    api::Request{"GET", "/wait/again", std::nullopt, {}});
  ASSERT_TRUE(again) << again.error().message();
  auto body = base::ReadAll(**again, 1024);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "waited again");
}

}  // namespace
}  // namespace zuvi::httpd
