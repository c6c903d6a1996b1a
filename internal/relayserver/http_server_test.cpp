// The HTTP server's connections: as the operating system sees them, and the places, deadlines
// and buffers that peers which stall or vanish get.
#include "internal/relayserver/http_server.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/defer.h"
#include "internal/relayserver/raw_http_test_util.h"
#include "platform/tcp.h"

namespace zuvi::relay {
namespace {

// How this process's end of the TCP connection from client_port to server_port was set up;
// nullopt when it holds no such end.
std::optional<platform::TcpSocketFacts> ServerEnd(uint16_t server_port, uint16_t client_port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    auto facts = platform::InspectTcpSocket(fd);
    if (facts && facts->local_port == server_port && facts->remote_port == client_port) {
      return facts;
    }
  }
  return std::nullopt;
}

// Every answer leaves at once: with Nagle's wait, the last short segment of an answer sat until
// the client acknowledged what was sent before it, which a client delays (tens of milliseconds per
// answer, so a download of 1 MiB pieces ran at a few dozen MB/s).
TEST(HttpServerSocketTest, AcceptedConnectionsSendWithoutNaglesWait) {
  ServerHandlers handlers;
  handlers.http = [](const base::Context&, const httpd::Request&) { return httpd::Response{}; };
  auto server = HttpServer::Start("127.0.0.1", 0, handlers).value();
  platform::TcpConn client =
      platform::DialTcp(base::Context::Background(), "", "127.0.0.1", server->port(), 0).value();
  // Counted once the server has taken it, with its options set.
  while (server->ActiveConnections() < 1) std::this_thread::yield();
  const auto client_end = platform::InspectTcpSocket(client.fd());
  ASSERT_TRUE(client_end);
  const auto server_end = ServerEnd(server->port(), client_end->local_port);
  ASSERT_TRUE(server_end);
  EXPECT_TRUE(server_end->no_delay);
  server->Stop();
}

httpd::Response Status(int status, std::string body = {}) {
  httpd::Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// A stream that sends nothing of its own: it reads what its peer sends and keeps itself alive
// until the connection ends.
void RunQuietStream(WebSocket& ws) {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  std::thread reader([&] {
    while (ws.Read()) {
    }
    std::lock_guard lock(mu);
    ended = true;
    cv.notify_all();
  });
  for (;;) {
    const base::Result<int64_t> due = ws.KeepAlive();
    if (!due) break;
    std::unique_lock lock(mu);
    if (cv.wait_for(lock, std::chrono::milliseconds(*due), [&] { return ended; })) break;
  }
  ws.Abort();
  reader.join();
}

StreamDecision AcceptQuietStream(const base::Context&, const httpd::Request&) {
  StreamDecision d;
  d.run = RunQuietStream;
  return d;
}

constexpr std::string_view kUpgradeRequest =
    "GET /events HTTP/1.1\r\nHost: a\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";

// Past what the socket buffers of a loopback pair hold.
constexpr size_t kBigAnswer = 16 << 20;

std::string Repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Clients that take every place and then stall, each in its own way, reconnecting once cut: an
// honest client is still served, by closing an attacker (the one stalled longest), whether the
// attack comes from the honest client's own address or from many.
TEST(HttpServerRoomTest, AnHonestClientIsServedDuringEachAttack) {
  const struct Attack {
    const char* name;
    std::string opening;  // what each attacker sends before it stalls
    // Whether the attacker that came first is known to be the one closed: those that stall on a
    // write may still move a few bytes after the first stall (the kernel's delayed window
    // updates), so which of them stalled longest is the kernel's.
    bool first_is_closed;
    bool upgrade;  // the opening is answered with 101 before the attacker falls silent
  } attacks[] = {
      {"headers that never end", "GET /x HTTP/1.1\r\nHost: a\r\nX-Slow: ", true, false},
      {"pipelined requests whose answers are not read",
       Repeated("GET /medium HTTP/1.1\r\nHost: a\r\n\r\n", 64), false, false},
      {"an answer that is not read", "GET /big HTTP/1.1\r\nHost: a\r\n\r\n", false, false},
      {"event streams whose subscribers vanished", std::string(kUpgradeRequest), true, true},
  };
  const struct Spread {
    const char* name;
    size_t max_connections;
    size_t per_address;  // when it is below max_connections, attackers come from other addresses
  } spreads[] = {
      {"from the client's own address", 4, 4},
      {"from many addresses", 8, 2},
  };
  for (const Attack& attack : attacks) {
    for (const Spread& spread : spreads) {
      SCOPED_TRACE(std::string(attack.name) + ", " + spread.name);
      ServerHandlers handlers;
      handlers.http = [](const base::Context&, const httpd::Request& req) {
        if (req.target == "/big") return Status(200, std::string(kBigAnswer, 'b'));
        if (req.target == "/medium") return Status(200, std::string(256 << 10, 'm'));
        return Status(200, "ok");
      };
      handlers.upgrade = AcceptQuietStream;
      handlers.max_connections = spread.max_connections;
      // Short, so that the attackers soon count as stalled; the deadlines stay long, so only a
      // newcomer frees a place here.
      handlers.stall_limit_ms = 20;
      handlers.stream_ping_interval_ms = 20;
      auto server = HttpServer::Start("127.0.0.1", 0, handlers).value();
      const uint16_t port = server->port();
      const size_t places = spread.max_connections;
      // Attacker i's address: the client's own, or one shared with a few others.
      const auto source = [&](size_t i) {
        if (spread.per_address >= places) return std::string("127.0.0.1");
        return "127.0.0." + std::to_string(2 + (i / spread.per_address) % 4);
      };
      std::deque<platform::TcpConn> attackers;
      size_t open = 0;
      // One more attacker, once the server has seen it begin and stall (so that they came in the
      // order of the list).
      const auto attack_from = [&](size_t i) {
        attackers.push_back(DialFrom(source(i), port));
        WriteAll(attackers.back(), attack.opening);
        if (attack.upgrade) {
          ASSERT_NE(ReadUntil(attackers.back(), "\r\n\r\n").find(" 101 "), std::string::npos);
        }
        const size_t there = ++open;
        ASSERT_TRUE(Eventually([&] {
          return server->ActiveConnections() == there && server->WaitingConnections() == 0 &&
                 server->ClosableConnections() == there;
        }));
      };
      for (size_t i = 0; i < places; ++i) ASSERT_NO_FATAL_FAILURE(attack_from(i));
      for (size_t round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_NE(AskOnce(port, kSmallRequest, "127.0.0.1").find("200 OK"), std::string::npos);
        // An attacker made the room; it comes back at once (from an address of its own).
        if (attack.first_is_closed) {
          EXPECT_TRUE(EndsWithin(attackers.front(), 30000));
          attackers.pop_front();
        }
        --open;
        ASSERT_TRUE(Eventually([&] { return server->ActiveConnections() == open; }));
        ASSERT_NO_FATAL_FAILURE(attack_from(places + round));
      }
      server->Stop();
    }
  }
}

// With every place held by a request being handled, none can be freed: a newcomer is told to come
// back later (not reset unanswered), and the requests are answered in full.
TEST(HttpServerRoomTest, ANewcomerIsAskedToComeBackWhenNoPlaceCanBeFreed) {
  std::mutex mu;
  std::condition_variable cv;
  int handling = 0;
  bool release = false;
  ServerHandlers handlers;
  handlers.http = [&](const base::Context&, const httpd::Request&) {
    std::unique_lock lock(mu);
    ++handling;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return Status(204);
  };
  handlers.max_connections = 2;
  handlers.stall_limit_ms = 0;
  auto server = HttpServer::Start("127.0.0.1", 0, handlers).value();
  platform::TcpConn a = DialRaw(server->port());
  platform::TcpConn b = DialRaw(server->port());
  WriteAll(a, kSmallRequest);
  WriteAll(b, kSmallRequest);
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return handling == 2; });
  }
  EXPECT_EQ(server->ClosableConnections(), 0u);
  const std::string refused = AskOnce(server->port(), kSmallRequest);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 ")) << refused;
  EXPECT_NE(refused.find("\r\nRetry-After: "), std::string::npos) << refused;
  {
    std::lock_guard lock(mu);
    release = true;
    cv.notify_all();
  }
  EXPECT_NE(ReadToEnd(a).find("204"), std::string::npos);
  EXPECT_NE(ReadToEnd(b).find("204"), std::string::npos);
  server->Stop();
}

// A request's headers have the header limit from their first byte, however slowly they keep
// coming; a connection waiting for its request keeps the longer read limit.
TEST(HttpServerLimitsTest, HeadersHaveTheirLimitFromTheirFirstByte) {
  ServerHandlers handlers;
  handlers.http = [](const base::Context&, const httpd::Request&) { return Status(204); };
  handlers.header_read_limit_ms = 200;
  handlers.request_read_limit_ms = 10 * 60 * 1000;  // never reached here
  auto server = HttpServer::Start("127.0.0.1", 0, handlers).value();
  platform::TcpConn idle = DialRaw(server->port());
  platform::TcpConn stalled = DialRaw(server->port());
  WriteAll(stalled, "GET /x HTTP/1.1\r\nHost: a\r\n");
  platform::TcpConn dripping = DialRaw(server->port());
  WriteAll(dripping, "GET /x HTTP/1.1\r\nX-Drip: ");
  // One more byte of the header every few milliseconds, until the server ends the connection.
  std::thread drip([&] {
    const uint8_t byte[1] = {'d'};
    while (dripping.Write(base::Context::Background(), byte)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  EXPECT_TRUE(EndsWithin(stalled, 30000));
  EXPECT_TRUE(EndsWithin(dripping, 30000));
  drip.join();
  // Open longer than the header limit by now, and still served.
  WriteAll(idle, kSmallRequest);
  EXPECT_NE(ReadToEnd(idle).find("204"), std::string::npos);
  server->Stop();
}

// A streamed body's sink is gone before its answer leaves, so that what it held (a chunk's place
// in the store) is free for the request the client sends on that answer. The sink waits a while for
// the client to have its answer: it must wait in vain.
TEST(HttpServerLimitsTest, AStreamedBodysSinkIsGoneBeforeItsAnswerLeaves) {
  struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    bool answered = false;
    std::optional<bool> answered_before_gone;
  };
  class HoldingSink final : public BodySink {
   public:
    explicit HoldingSink(Seen* seen) : seen_(seen) {}
    ~HoldingSink() override {
      std::unique_lock lock(seen_->mu);
      seen_->answered_before_gone =
          seen_->cv.wait_for(lock, std::chrono::seconds(1), [&] { return seen_->answered; });
      seen_->cv.notify_all();
    }
    std::optional<httpd::Response> Write(std::span<const uint8_t>) override { return std::nullopt; }
    httpd::Response Finish(const base::Context&) override { return Status(201); }

   private:
    Seen* seen_;
  };
  Seen seen;
  ServerHandlers handlers;
  handlers.http = [](const base::Context&, const httpd::Request&) { return Status(500); };
  handlers.stream_body = [&](const base::Context&, const httpd::Request&,
                             uint64_t) -> std::optional<BodyTarget> {
    return BodyTarget(std::make_unique<HoldingSink>(&seen));
  };
  auto server = HttpServer::Start("127.0.0.1", 0, handlers).value();
  platform::TcpConn c = DialRaw(server->port());
  WriteAll(c, "PUT /x HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_NE(ReadUntil(c, "\r\n\r\n").find(" 201 "), std::string::npos);
  std::unique_lock lock(seen.mu);
  seen.answered = true;
  seen.cv.notify_all();
  seen.cv.wait(lock, [&] { return seen.answered_before_gone.has_value(); });
  EXPECT_FALSE(*seen.answered_before_gone);
  lock.unlock();
  server->Stop();
}

// An answer its peer takes steadily, a piece at a time, is written to its end however long it
// takes in all: the write limit is the longest its peer may go without taking a byte, as a slow
// link's reader takes a chunk for minutes.
TEST(HttpServerLimitsTest, AnAnswerTakenSteadilyIsWrittenPastTheWriteLimit) {
  namespace asio = boost::asio;
  ServerHandlers handlers;
  handlers.http = [](const base::Context&, const httpd::Request&) {
    return Status(200, std::string(kBigAnswer, 'b'));
  };
  handlers.response_write_limit_ms = 1000;
  handlers.min_answer_bytes_per_s = 0;
  auto server = HttpServer::Start("127.0.0.1", 0, handlers).value();
  asio::io_context io;
  asio::ip::tcp::socket reader(io);
  reader.open(asio::ip::tcp::v4());
  // A window the reader's pace fills, so that the answer waits for it rather than for the
  // kernel's buffers.
  reader.set_option(asio::socket_base::receive_buffer_size(64 << 10));
  reader.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
  asio::write(reader, asio::buffer(kSmallRequest.data(), kSmallRequest.size()));
  // At most 64 KiB every 10 ms: past 2.5 s in all.
  std::string got;
  std::vector<char> buf(64 << 10);
  std::mutex mu;
  std::condition_variable never;
  for (;;) {
    std::unique_lock lock(mu);
    never.wait_for(lock, std::chrono::milliseconds(10));  // the reader's pace
    lock.unlock();
    boost::system::error_code ec;
    const size_t n = reader.read_some(asio::buffer(buf), ec);
    if (ec) break;
    got.append(buf.data(), n);
  }
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 ")) << got.substr(0, 100);
  const size_t head = got.find("\r\n\r\n");
  ASSERT_NE(head, std::string::npos);
  EXPECT_EQ(got.size() - head - 4, kBigAnswer);
  server->Stop();
}

// A stream whose peer has vanished (it sends nothing and answers no ping) is shut down at the idle
// limit, its thread and place freed; one whose peer does no more than answer the pings stays.
TEST(HttpServerStreamTest, AQuietPeerIsPingedAndAVanishedOneIsFreed) {
  namespace asio = boost::asio;
  namespace websocket = boost::beast::websocket;
  ServerHandlers handlers;
  handlers.upgrade = AcceptQuietStream;
  handlers.stream_ping_interval_ms = 50;
  handlers.stream_idle_limit_ms = 2000;
  auto server = HttpServer::Start("127.0.0.1", 0, handlers).value();
  // Beast's client answers each ping with a pong as it reads, and sends nothing else.
  asio::io_context io;
  websocket::stream<asio::ip::tcp::socket> answering(io);
  answering.next_layer().connect(
      asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
  answering.handshake("127.0.0.1", "/events");
  std::atomic<int> pings{0};
  answering.control_callback([&](websocket::frame_type kind, boost::beast::string_view) {
    if (kind == websocket::frame_type::ping) ++pings;
  });
  std::thread reading([&] {
    boost::beast::flat_buffer buf;
    boost::beast::error_code ec;
    answering.read(buf, ec);
  });
  // The server's end ends the client's read.
  base::Defer stop([&] {
    server->Stop();
    reading.join();
  });
  ASSERT_TRUE(Eventually([&] { return pings.load() > 0; }));
  platform::TcpConn vanished = DialRaw(server->port());
  WriteAll(vanished, kUpgradeRequest);
  ASSERT_TRUE(Eventually([&] { return server->ActiveConnections() == 2; }));
  EXPECT_TRUE(Eventually([&] { return server->ActiveConnections() == 1; }));
  // The answering peer, there before the vanished one came, is there still.
  EXPECT_TRUE(Eventually([&] { return pings.load() > 1; }));
  EXPECT_EQ(server->ActiveConnections(), 1u);
}

// What a peer that stalls midway can make the listener hold is bounded: headers past 8 KiB are
// refused before they end, and a stream's message past its cap at its frame header, before its
// payload comes.
TEST(HttpServerLimitsTest, APeerThatStallsMidwayIsRefusedAtTheBound) {
  // A text frame, masked as a client's are, announcing 65,535 bytes; ten of them follow.
  std::string frame = {'\x81', '\xFE', '\xFF', '\xFF', '\x01', '\x02', '\x03', '\x04'};
  frame += std::string(10, 'p');
  const struct Case {
    const char* name;
    bool stream;  // sent on an upgraded stream
    std::string sent;
    std::string answer;  // what the server's answer begins with
  } cases[] = {
      {"headers past 8 KiB", false, "GET /x HTTP/1.1\r\nX-Long: " + std::string(9000, 'l'),
       "HTTP/1.1 400"},
      {"a stream message past its cap", true, frame, ""},
  };
  ServerHandlers handlers;
  handlers.http = [](const base::Context&, const httpd::Request&) { return Status(204); };
  handlers.upgrade = AcceptQuietStream;
  auto server = HttpServer::Start("127.0.0.1", 0, handlers).value();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::TcpConn conn = DialRaw(server->port());
    if (c.stream) {
      WriteAll(conn, kUpgradeRequest);
      ASSERT_NE(ReadUntil(conn, "\r\n\r\n").find("101"), std::string::npos);
    }
    WriteAll(conn, c.sent);
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 30000);
    const std::string got = ReadToEnd(conn, ctx);
    EXPECT_FALSE(ctx.Done()) << "still open with the rest to come";
    cancel();
    EXPECT_EQ(got.rfind(c.answer, 0), 0u) << got.substr(0, 200);
  }
  server->Stop();
}

}  // namespace
}  // namespace zuvi::relay
