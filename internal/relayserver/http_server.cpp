#include <utility>

#include "internal/httprouter/request_parser.h"
#include "internal/relayserver/body_budget.h"
#include "internal/relayserver/forwarded_client.h"
#include "internal/relayserver/gathered_socket.h"
#include "internal/relayserver/http_server.h"
#include "internal/relayserver/serial_writes.h"
#include "internal/relayserver/watched_socket.h"

#include "base/defer.h"
#include "platform/tcp.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace zuvi::relay {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr int64_t kNanosPerMs = 1000000;

// How long a body waits for the bytes of the stalled ones closed to make room for it: their
// threads give them back as soon as their reads fail.
constexpr int64_t kStalledBodyGoneMs = 1000;

// A connection's deadline for what it does now (reading a request, writing an answer); 0: none.
struct Deadline {
  std::atomic<int64_t> at_ns{0};
  void Arm(int64_t limit_ms) { at_ns = SteadyNanos() + limit_ms * kNanosPerMs; }
  void Clear() { at_ns = 0; }
};

// What a connection does. Waiting for a request, and a TLS handshake or headers still coming
// (nothing is known of the peer yet), may be closed to make room at any time; an admitted
// request's body and answer, and a stream's messages, only once they stall; a stream between
// messages once its peer has been quiet for the ping interval; a handler never.
enum State : int {
  kWaiting,        // for a request's first byte (a new connection's too)
  kHeaders,        // a TLS handshake or a request's headers are coming
  kBody,           // an admitted request's body is being read
  kHandling,       // the request's handler runs
  kAnswering,      // an answer is being written
  kStream,         // an upgraded stream, between messages
  kStreamWriting,  // an upgraded stream writing a message
  kClosed,         // closed to make room
};

// A connection's state and the times a newcomer's room and the stream's keep-alive go by. The
// serving thread (and a stream's writer) moves the state; a newcomer may close it meanwhile.
struct Activity {
  std::atomic<int> state{kWaiting};
  std::atomic<int64_t> since_ns{SteadyNanos()};  // when the state began
  std::atomic<int64_t> moved_ns{SteadyNanos()};  // when a byte last moved (WatchedSocket)
  std::atomic<int64_t> heard_ns{0};              // a stream's: the peer's last frame
  std::atomic<int64_t> pinged_ns{0};             // a stream's: the last ping sent
  std::atomic<uint64_t> received{0};             // the bytes read (WatchedSocket)
  std::atomic<uint64_t> body_from{0};  // received when the body began, less its bytes read ahead

  // Moves to next; false once the connection was closed to make room. The times go first, so
  // that one seen in its new state is never taken for stalled since before it.
  bool Enter(State next) {
    const int64_t t = SteadyNanos();
    since_ns = t;
    moved_ns = t;
    int now = state.load();
    do {
      if (now == kClosed) return false;
    } while (!state.compare_exchange_weak(now, next));
    return true;
  }

  struct Closable {
    int state;      // as seen
    int64_t since;  // when it last did something of use: the oldest is closed first
  };
  // Whether a newcomer may close it now: stall_ns without a byte moved stalls a body, an answer
  // or a message, quiet_ns without a frame from its peer a stream.
  std::optional<Closable> ClosableAt(int64_t now, int64_t stall_ns, int64_t quiet_ns) const {
    const int seen = state.load();
    const auto stalled = [&]() -> std::optional<Closable> {
      const int64_t moved = moved_ns.load();
      if (now - moved >= stall_ns) return Closable{seen, moved};
      return std::nullopt;
    };
    const auto quiet = [&]() -> std::optional<Closable> {
      const int64_t heard = heard_ns.load();
      if (now - heard >= quiet_ns) return Closable{seen, heard};
      return std::nullopt;
    };
    switch (seen) {
      case kWaiting:
      case kHeaders:
        return Closable{seen, since_ns.load()};
      case kBody:
      case kAnswering:
        return stalled();
      case kStreamWriting:
        if (auto at = stalled()) return at;
        return quiet();
      case kStream:
        return quiet();
      default:
        return std::nullopt;
    }
  }
  // A stream whose peer sent nothing for idle_ns.
  bool StreamIdle(int64_t now, int64_t idle_ns) const {
    const int seen = state.load();
    return (seen == kStream || seen == kStreamWriting) && now - heard_ns.load() > idle_ns;
  }
};

// Errors of the HTTP parser that mean the peer sent something that is not HTTP, rather than that
// the connection ended.
bool Malformed(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::body_limit;
}

http::response<http::string_body> ToBeast(const httpd::Response& r, unsigned version,
                                          bool keep_alive) {
  http::response<http::string_body> out{static_cast<http::status>(r.status), version};
  if (!r.content_type.empty()) out.set(http::field::content_type, r.content_type);
  for (const httpd::Header& h : r.headers) out.insert(h.name, h.value);
  out.body() = r.body;
  out.keep_alive(keep_alive);
  out.prepare_payload();
  return out;
}

// Sends what a stream gathered: a TLS stream's records; a plain socket holds nothing back.
bool FlushWrites(WatchedSocket&, beast::error_code& ec) {
  ec = {};
  return true;
}
bool FlushWrites(asio::ssl::stream<GatheredSocket&>& stream, beast::error_code& ec) {
  return stream.next_layer().Flush(ec);
}
template <typename Next>
bool FlushWrites(SerialWrites<Next>& stream, beast::error_code& ec) {
  return FlushWrites(stream.next_layer(), ec);
}

template <typename Next>
class BeastWebSocket final : public WebSocket {
 public:
  BeastWebSocket(websocket::stream<Next&>& ws, tcp::socket& sock, Deadline& deadline,
                 Activity& activity, int64_t write_limit_ms, int64_t ping_interval_ms)
      : ws_(ws),
        sock_(sock),
        deadline_(deadline),
        activity_(activity),
        write_limit_ms_(write_limit_ms),
        ping_interval_ms_(ping_interval_ms) {}
  base::Status WriteText(std::string_view text) override {
    const beast::error_code ec = Writing([&](beast::error_code& e) {
      ws_.text(true);
      ws_.write(asio::buffer(text.data(), text.size()), e);
    });
    if (ec) return base::Err("websocket: " + ec.message());
    return {};
  }
  base::Result<std::string> Read() override {
    beast::flat_buffer buf;
    beast::error_code ec;
    ws_.read(buf, ec);
    // The peer's close frame, even when answering it failed because the peer already left.
    if (ec && ws_.reason().code != 0) peer_close_code_ = ws_.reason().code;
    if (ec) return base::Err("websocket: " + ec.message());
    activity_.heard_ns = SteadyNanos();
    return beast::buffers_to_string(buf.data());
  }
  // The close frame is written directly: Beast's close waits for the peer's answer, reading the
  // stream that the subscriber's reader thread reads.
  void Close(uint16_t code, std::string_view reason) override {
    // A control frame's payload is at most 125 bytes: the status and the reason.
    reason = reason.substr(0, 123);
    std::vector<uint8_t> frame = {0x88, static_cast<uint8_t>(2 + reason.size()),
                                  static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    frame.insert(frame.end(), reason.begin(), reason.end());
    (void)WriteFrame(frame);
    beast::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
  }
  uint16_t peer_close_code() const override { return peer_close_code_; }
  void Abort() override {
    beast::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_both, ec);
  }
  base::Result<int64_t> KeepAlive() override {
    const int64_t now = SteadyNanos();
    const int64_t heard = activity_.heard_ns.load();
    const int64_t due = heard + ping_interval_ms_ * kNanosPerMs;
    if (now < due) return (due - now + kNanosPerMs - 1) / kNanosPerMs;
    // One ping for each quiet spell: its pong, or anything else, ends the spell.
    if (activity_.pinged_ns.load() < heard) {
      const uint8_t ping[2] = {0x89, 0x00};
      if (const beast::error_code ec = WriteFrame(ping)) {
        return base::Err("websocket: " + ec.message());
      }
      activity_.pinged_ns = now;
    }
    return ping_interval_ms_;
  }

 private:
  // Runs write as one message of the stream: one at a time, within the write limit, and counted
  // as stalled while it moves nothing. Its error, or the stream's when it was closed to make room.
  template <typename Write>
  beast::error_code Writing(const Write& write) {
    std::lock_guard lock(write_mu_);
    if (!activity_.Enter(kStreamWriting)) return asio::error::operation_aborted;
    beast::error_code ec;
    deadline_.Arm(write_limit_ms_);
    write(ec);
    if (!ec) FlushWrites(ws_.next_layer(), ec);
    deadline_.Clear();
    activity_.Enter(kStream);
    return ec;
  }
  // A control frame of the server's own, written beneath Beast.
  beast::error_code WriteFrame(std::span<const uint8_t> frame) {
    return Writing([&](beast::error_code& ec) {
      asio::write(ws_.next_layer(), asio::buffer(frame.data(), frame.size()), ec);
    });
  }

  websocket::stream<Next&>& ws_;
  tcp::socket& sock_;
  Deadline& deadline_;
  Activity& activity_;
  const int64_t write_limit_ms_;
  const int64_t ping_interval_ms_;
  std::mutex write_mu_;
  std::atomic<uint16_t> peer_close_code_{0};
};

}  // namespace

struct HttpServer::Impl {
  ServerHandlers handlers;
  std::unique_ptr<asio::ssl::context> tls;  // set for https
  asio::io_context io;
  tcp::acceptor acceptor{io};
  uint16_t port = 0;
  std::thread accept_thread;
  base::Context ctx = base::Context::Background();
  base::CancelFunc cancel;
  std::unique_ptr<BodyBudget> budget;
  TrustedProxies proxies;

  std::mutex mu;
  bool stopped = false;
  struct Conn {
    Conn(tcp::socket s, std::string from, bool through_proxy)
        : sock(std::move(s)),
          peer(std::move(from)),
          proxied(through_proxy),
          source(proxied ? std::string() : peer),
          watched(sock, activity.moved_ns, meter, &activity.received) {}
    tcp::socket sock;
    const std::string peer;  // the peer's address
    const bool proxied;      // the peer is a trusted proxy
    // Whom its request comes from: the peer, or the client a trusted proxy named (none before it
    // did). Set under mu by the serving thread, which alone reads it without.
    std::string source;
    bool source_fixed = false;  // by a PROXY header: X-Forwarded-For is not looked at
    std::thread thread;
    bool done = false;  // GUARDED_BY(mu)
    Deadline deadline;
    // The request being answered is a HEAD: its answer carries the headers of the GET's, the
    // body's length included, and no body.
    bool head_request = false;
    Activity activity;
    WriteMeter meter;  // its writes
    // Where the answer being written stood at the last look at its rate. GUARDED_BY(mu)
    struct RateMark {
      int64_t answer = 0;  // the answer's start (Activity::since_ns); 0: none looked at yet
      int64_t waited = 0;  // meter's time waited then
      uint64_t bytes = 0;  // meter's bytes then
    } rate_mark;
    WatchedSocket watched;              // sock, noting in activity when bytes move
    std::atomic<size_t> body_bytes{0};  // what its request's body holds of the budget
    // Whose the body holding budget is (its route's owner), for a sweep that cuts it.
    // GUARDED_BY(mu)
    std::string body_owner;
  };
  std::list<Conn> conns;
  asio::steady_timer sweep_timer{io};

  // Whether a newcomer may close c now.
  std::optional<Activity::Closable> ClosableAt(const Conn& c, int64_t now) const {
    return c.activity.ClosableAt(now, handlers.stall_limit_ms * kNanosPerMs,
                                 handlers.stream_ping_interval_ms * kNanosPerMs);
  }

  // Whether c writes an answer to a peer that took less than the minimum rate over the last
  // window of time its writes waited for it. REQUIRES: mu held.
  bool ReadsTooSlowly(Conn& c, int64_t now) {
    if (handlers.min_answer_bytes_per_s == 0) return false;
    const int64_t answer = c.activity.since_ns.load();
    const int64_t waited = c.meter.WaitedBy(now);
    const uint64_t bytes = c.meter.bytes.load();
    Conn::RateMark& mark = c.rate_mark;
    if (c.activity.state.load() != kAnswering || mark.answer != answer) {
      mark = {answer, waited, bytes};
      return false;
    }
    const int64_t span = waited - mark.waited;
    if (span < handlers.answer_rate_window_ms * kNanosPerMs) return false;
    const uint64_t moved = bytes - mark.bytes;
    mark = {answer, waited, bytes};
    const double least =
        static_cast<double>(handlers.min_answer_bytes_per_s) * static_cast<double>(span) / 1e9;
    if (static_cast<double>(moved) >= least) return false;
    std::fprintf(stderr,
                 "zuvi-relay: a peer took %llu bytes of an answer in %lld ms of waiting, below %zu"
                 " bytes a second: its connection is closed\n",
                 static_cast<unsigned long long>(moved), static_cast<long long>(span / kNanosPerMs),
                 handlers.min_answer_bytes_per_s);
    return true;
  }

  // Whether c's body, if it is reading one, fell behind the rate it must keep (see
  // min_body_bytes_per_s).
  bool BodyBehind(const Conn& c, int64_t now) const {
    if (handlers.min_body_bytes_per_s == 0 || c.activity.state.load() != kBody) return false;
    const uint64_t arrived = c.activity.received.load() - c.activity.body_from.load();
    const int64_t allowed_ns =
        handlers.body_rate_grace_ms * kNanosPerMs +
        static_cast<int64_t>(arrived * 1000000000 / handlers.min_body_bytes_per_s);
    return now - c.activity.since_ns.load() > allowed_ns;
  }

  // Shuts down every connection past its deadline or behind its body's rate, every stream past
  // its idle limit and every answer whose peer reads too slowly, then again in a while.
  void Sweep() {
    const int64_t shortest =
        std::min({handlers.request_read_limit_ms, handlers.header_read_limit_ms,
                  handlers.response_write_limit_ms, handlers.stream_idle_limit_ms,
                  handlers.answer_rate_window_ms, handlers.body_rate_grace_ms});
    const int64_t tick_ms = std::clamp<int64_t>(shortest / 4, 1, 1000);
    sweep_timer.expires_after(std::chrono::milliseconds(tick_ms));
    sweep_timer.async_wait([this](beast::error_code ec) {
      if (ec) return;
      {
        std::lock_guard lock(mu);
        if (stopped) return;
        const int64_t now = SteadyNanos();
        const int64_t idle_ns = handlers.stream_idle_limit_ms * kNanosPerMs;
        for (auto& c : conns) {
          if (c.done) continue;
          const int64_t deadline = c.deadline.at_ns.load();
          const bool slow = (deadline != 0 && now > deadline) || BodyBehind(c, now);
          if (slow || c.activity.StreamIdle(now, idle_ns) || ReadsTooSlowly(c, now)) {
            if (slow && c.activity.state.load() == kBody) BarSlowSenders(c);
            beast::error_code ignored;  // the descriptor's own shutdown, as Stop does
            c.sock.shutdown(tcp::socket::shutdown_both, ignored);
          }
        }
      }
      Sweep();
    });
  }

  void Accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket s) {
      if (ec) return;
      std::lock_guard lock(mu);
      if (stopped) return;
      Reap();
      beast::error_code peer_ec;
      const tcp::endpoint peer = s.remote_endpoint(peer_ec);
      const std::string from = peer_ec ? std::string() : peer.address().to_string();
      // A proxy's connections carry many clients: they are counted once their client is known.
      const bool proxied = !peer_ec && proxies.Trusts(from);
      if (peer_ec || !MakeRoom(from, nullptr, !proxied)) {
        s.close(ec);
        Accept();
        return;
      }
      // An answer goes out as soon as it is written: with Nagle's wait, the last short segment of
      // every answer sat until the client's delayed acknowledgement (tens of milliseconds per
      // chunk downloaded).
      beast::error_code ignored;  // an answer that waits is still an answer
      s.set_option(tcp::no_delay(true), ignored);
      conns.emplace_back(std::move(s), from, proxied);
      Conn* c = &conns.back();
      c->deadline.Arm(handlers.request_read_limit_ms);
      c->thread = std::thread([this, c] {
        Serve(*c);
        // Closed here, not when reaped: the peer sees the end of a connection that is over.
        std::lock_guard l(mu);
        beast::error_code e;
        c->sock.shutdown(tcp::socket::shutdown_both, e);
        c->sock.close(e);
        c->done = true;
      });
      Accept();
    });
  }

  // REQUIRES: mu held. Whether a connection from source may be served: past the cap of all
  // connections, or (per_source) of that source's, the one (of that source) closable longest is
  // closed to make room; with none closable, there is none. self: the connection already served
  // that is to be source's, looked at for the source's cap alone.
  bool MakeRoom(const std::string& source, const Conn* self, bool per_source) {
    struct Pick {
      Conn* conn = nullptr;
      Activity::Closable at{};
      void Consider(Conn& c, const Activity::Closable& a) {
        if (conn == nullptr || a.since < at.since) {
          conn = &c;
          at = a;
        }
      }
    };
    // One that has meanwhile moved on (a request admitted, a stall ended) keeps its place: the
    // choice is made again.
    for (int attempt = 0; attempt < 4; ++attempt) {
      const int64_t now = SteadyNanos();
      size_t open = 0, from_source = 0;
      Pick oldest, oldest_of_source;
      for (Conn& c : conns) {
        if (&c == self || c.done || c.activity.state.load() == kClosed) continue;
        ++open;
        const bool same = c.source == source;
        if (same) ++from_source;
        const std::optional<Activity::Closable> at = ClosableAt(c, now);
        if (!at) continue;
        oldest.Consider(c, *at);
        if (same) oldest_of_source.Consider(c, *at);
      }
      Pick victim;
      if (per_source && from_source >= handlers.max_connections_per_source) {
        victim = oldest_of_source;
      } else if (self == nullptr && open >= handlers.max_connections) {
        victim = oldest;
      } else {
        return true;
      }
      if (victim.conn == nullptr) return false;
      int seen = victim.at.state;
      if (victim.conn->activity.state.compare_exchange_strong(seen, kClosed)) {
        beast::error_code ignored;
        victim.conn->sock.shutdown(tcp::socket::shutdown_both, ignored);
        return true;
      }
    }
    return false;
  }

  // Makes client the source of c's requests from now on, within the client's cap; false when it
  // has no room.
  bool AssignSource(Conn& c, std::string client) {
    std::lock_guard lock(mu);
    if (c.source == client) return true;
    if (!MakeRoom(client, &c, true)) return false;
    c.source = std::move(client);
    return true;
  }

  // A trusted proxy's word on the client of c's request with these headers (unless its PROXY
  // header named it): the client made the source of it, within its cap. The answer that refuses
  // the request otherwise.
  std::optional<httpd::Response> TakeForwardedClient(Conn& c,
                                                     const std::vector<httpd::Header>& headers) {
    if (!c.proxied || c.source_fixed) return std::nullopt;
    base::Result<std::string> client = ForwardedFor(headers);
    if (!client) {
      std::fprintf(stderr, "zuvi-relay: a request through %s: %s\n", c.peer.c_str(),
                   client.error().message().c_str());
      return httpd::ErrorResponse(400, "invalid X-Forwarded-For");
    }
    if (AssignSource(c, client->empty() ? c.peer : std::move(*client))) return std::nullopt;
    return BusyAnswer(1);
  }

  // Reads the PROXY protocol header a trusted proxy's connection may start with, and takes its
  // client as the connection's source; false when the connection ended first, the header is
  // malformed (said on stderr) or its client has no room.
  bool ReadProxyHeader(Conn& c) {
    std::array<uint8_t, kProxyHeaderPeek> start{};
    // Looked at, not taken: a connection without the header starts with its request or TLS.
    const base::Result<size_t> peeked = platform::PeekTcp(c.sock.native_handle(), start);
    if (!peeked || *peeked != start.size()) return false;
    const ProxyHeaderKind kind = ProxyHeaderKindOf(start);
    if (kind == ProxyHeaderKind::kNone) return true;
    std::vector<uint8_t> header;
    beast::error_code ec;
    if (kind == ProxyHeaderKind::kBinary) {
      header.resize(BinaryProxyHeaderLength(start));
      asio::read(c.watched, asio::buffer(header), ec);
    } else {
      // A byte at a time up to its line break: what follows is the connection's.
      while (!ec && header.size() < kProxyTextMax &&
             !(header.size() >= 2 && header.end()[-2] == '\r' && header.back() == '\n')) {
        uint8_t b = 0;
        asio::read(c.watched, asio::buffer(&b, 1), ec);
        header.push_back(b);
      }
    }
    if (ec) return false;
    base::Result<std::string> client = ParseProxyHeader(kind, header);
    if (!client) {
      std::fprintf(stderr, "zuvi-relay: a connection through %s: %s (closed)\n", c.peer.c_str(),
                   client.error().message().c_str());
      return false;
    }
    c.source_fixed = true;
    return AssignSource(c, client->empty() ? c.peer : std::move(*client));
  }

  // REQUIRES: mu held.
  void Reap() {
    for (auto it = conns.begin(); it != conns.end();) {
      if (it->done) {
        it->thread.join();
        it = conns.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Marks c as waiting for a request while wait runs (it returns whether the request's first
  // bytes came), then as reading its headers, which have the header limit from here; false when
  // they did not come, or the connection was closed to make room meanwhile.
  template <typename Wait>
  bool WaitForRequest(Conn& c, const Wait& wait) {
    if (!c.activity.Enter(kWaiting)) return false;
    if (!wait() || !c.activity.Enter(kHeaders)) return false;
    c.deadline.Arm(handlers.header_read_limit_ms);
    return true;
  }

  // Reads the next request's first bytes into buf unless some are there.
  template <typename Stream>
  bool AwaitRequest(Conn& c, Stream& stream, beast::flat_buffer& buf) {
    return WaitForRequest(c, [&] {
      if (buf.size() > 0) return true;
      beast::error_code ec;
      const size_t n = stream.read_some(buf.prepare(kRequestBufferBytes), ec);
      buf.commit(n);
      return n > 0;
    });
  }

  // An admitted request's body is read from here, within the read limit and at its rate, counted
  // with the bytes of it read ahead.
  static bool BeginBody(Conn& c, int64_t limit_ms, size_t read_ahead) {
    c.activity.body_from = c.activity.received.load() - read_ahead;
    if (!c.activity.Enter(kBody)) return false;
    c.deadline.Arm(limit_ms);
    return true;
  }
  // Its handler runs from here, without a limit.
  static bool BeginHandling(Conn& c) {
    c.deadline.Clear();
    return c.activity.Enter(kHandling);
  }

  // Takes bytes of the body budget for c's body of owner. Past the whole budget, bodies and
  // answers that stalled are closed to make room, and their bytes waited for. False when there is
  // no room, the share of c's source or of owner is taken, or either is barred for a slow body;
  // retry_after_s then says when to come back.
  bool ReserveBody(Conn& c, const std::string& owner, size_t bytes, int64_t& retry_after_s) {
    retry_after_s = 1;
    if (bytes == 0) return true;
    if (const int64_t barred = budget->BarredFor(c.source, owner, SteadyNanos()); barred > 0) {
      retry_after_s = (barred + 1000 * kNanosPerMs - 1) / (1000 * kNanosPerMs);
      return false;
    }
    BodyBudget::Take got = budget->Reserve(c.source, owner, bytes);
    if (got == BodyBudget::Take::kFull) {
      // Given back meanwhile, or on its way back from the stalled ones closed for it.
      const size_t need = budget->Shortfall(bytes);
      if (need == 0 || CloseStalledBodies(need)) {
        got = budget->Reserve(c.source, owner, bytes, kStalledBodyGoneMs);
      }
    }
    if (got != BodyBudget::Take::kTaken) return false;
    c.body_bytes = bytes;
    std::lock_guard lock(mu);
    c.body_owner = owner;
    return true;
  }
  void ReleaseBody(Conn& c, const std::string& owner, size_t bytes) {
    if (bytes == 0) return;
    c.body_bytes = 0;
    budget->Release(c.source, owner, bytes);
    std::lock_guard lock(mu);
    c.body_owner.clear();
  }

  // As the sweep cuts c's body for coming too slowly: its source and owner may hold none of the
  // budget for a while, from before the sender can see the cut and come again.
  // REQUIRES: mu held.
  void BarSlowSenders(const Conn& c) {
    const int64_t wait_ms = handlers.slow_body_wait_ms;
    if (budget->Bar(c.source, c.body_owner, SteadyNanos(), wait_ms * kNanosPerMs)) {
      std::fprintf(stderr,
                   "zuvi-relay: a request body from %s came slower than %zu bytes a second: "
                   "cut, and its address and key hold no body for %lld s\n",
                   c.source.c_str(), handlers.min_body_bytes_per_s,
                   static_cast<long long>(wait_ms / 1000));
    }
  }

  // Closes the bodies (and answers) that stalled while holding some of the budget, the one stalled
  // longest first, until need bytes are on their way back; none when they do not hold as much.
  bool CloseStalledBodies(size_t need) {
    std::lock_guard lock(mu);
    const int64_t now = SteadyNanos();
    struct Stalled {
      Conn* conn;
      Activity::Closable at;
      size_t bytes;
    };
    std::vector<Stalled> stalled;
    size_t freeable = 0;
    for (Conn& c : conns) {
      const size_t bytes = c.body_bytes.load();
      if (c.done || bytes == 0) continue;
      const std::optional<Activity::Closable> at = ClosableAt(c, now);
      if (!at || (at->state != kBody && at->state != kAnswering)) continue;
      stalled.push_back({&c, *at, bytes});
      freeable += bytes;
    }
    if (freeable < need || stalled.empty()) return false;
    std::sort(stalled.begin(), stalled.end(),
              [](const Stalled& a, const Stalled& b) { return a.at.since < b.at.since; });
    size_t freed = 0;
    for (const Stalled& s : stalled) {
      if (freed >= need) break;
      int seen = s.at.state;
      if (!s.conn->activity.state.compare_exchange_strong(seen, kClosed)) continue;
      beast::error_code ignored;
      s.conn->sock.shutdown(tcp::socket::shutdown_both, ignored);
      freed += s.bytes;
    }
    return freed > 0;
  }

  static httpd::Response BusyAnswer(int64_t retry_after_s) {
    httpd::Response busy = httpd::ErrorResponse(503, "server busy");
    busy.headers.push_back({"Retry-After", std::to_string(retry_after_s)});
    return busy;
  }
  template <typename Stream>
  void AnswerBusy(Conn& c, Stream& stream, unsigned version, int64_t retry_after_s) {
    beast::error_code ec;
    Answer(c, stream, BusyAnswer(retry_after_s), version, false, ec);
  }

  // Passes the body of length bytes to sink: those the header's read left in buf first, then the
  // rest through one buffer of piece bytes, each piece filled (or the body's end reached) before
  // it is passed on, so that a sink writing to a file makes one write a piece rather than one a
  // TLS record. False when the connection failed; refused holds the sink's refusal of a piece.
  template <typename Stream>
  static bool ReadInto(Stream& stream, beast::flat_buffer& buf, uint64_t length, size_t piece,
                       BodySink& sink, std::optional<httpd::Response>& refused) {
    uint64_t left = length;
    if (const auto early = static_cast<size_t>(std::min<uint64_t>(buf.size(), left)); early > 0) {
      refused = sink.Write({static_cast<const uint8_t*>(buf.data().data()), early});
      buf.consume(early);
      left -= early;
      if (refused) return true;
    }
    std::vector<uint8_t> bytes(piece);
    while (left > 0) {
      beast::error_code ec;
      const auto want = static_cast<size_t>(std::min<uint64_t>(left, piece));
      const size_t n = asio::read(stream, asio::buffer(bytes.data(), want), ec);
      if (ec || n != want) return false;
      refused = sink.Write({bytes.data(), n});
      if (refused) return true;
      left -= n;
    }
    return true;
  }

  // Serves a request whose body goes to target as it comes; whether the connection goes on.
  template <typename Stream>
  bool ServeStreamed(Conn& c, Stream& stream, beast::flat_buffer& buf, BodyTarget target,
                     uint64_t length, const std::string& owner, unsigned version, bool keep_alive) {
    beast::error_code ec;
    if (auto* refused = std::get_if<httpd::Response>(&target)) {
      Answer(c, stream, *refused, version, false, ec);
      return false;
    }
    std::unique_ptr<BodySink> sink = std::move(std::get<std::unique_ptr<BodySink>>(target));
    const auto piece = static_cast<size_t>(std::min<uint64_t>(length, kStreamPieceBytes));
    int64_t retry_after_s = 1;
    if (!ReserveBody(c, owner, piece, retry_after_s)) {
      AnswerBusy(c, stream, version, retry_after_s);
      return false;
    }
    base::Defer release([this, &c, &owner, piece] { ReleaseBody(c, owner, piece); });
    std::optional<httpd::Response> refused;
    if (!BeginBody(c, handlers.request_read_limit_ms, buf.size())) return false;
    if (!ReadInto(stream, buf, length, piece, *sink, refused)) return false;
    if (refused) {
      sink.reset();
      Answer(c, stream, *refused, version, false, ec);
      return false;
    }
    if (!BeginHandling(c)) return false;
    const httpd::Response resp = sink->Finish(ctx);
    // What the sink holds (a chunk's place in the store among it) is let go before the answer
    // leaves: a client that sends its next request on the answer must not find it still held.
    sink.reset();
    Answer(c, stream, resp, version, keep_alive, ec);
    return !ec && keep_alive;
  }

  void Serve(Conn& c) {
    if (c.proxied && !ReadProxyHeader(c)) return;
    if (!tls) {
      ServeOn(c, c.watched);
      return;
    }
    GatheredSocket gathered(c.watched);
    asio::ssl::stream<GatheredSocket&> stream(gathered, *tls);
    const bool hello = WaitForRequest(c, [&] {
      beast::error_code ec;
      c.sock.wait(tcp::socket::wait_read, ec);
      return !ec;
    });
    if (!hello) return;
    beast::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (!ec) FlushWrites(stream, ec);
    if (ec) return;
    ServeOn(c, stream);
    // What the last answer or the TLS close left behind, within the time to write an answer.
    c.deadline.Arm(handlers.response_write_limit_ms);
    FlushWrites(stream, ec);
    c.deadline.Clear();
  }

  // Marks c as writing an answer, within the write limit; false when it was closed to make room.
  bool BeginAnswer(Conn& c) {
    if (!c.activity.Enter(kAnswering)) return false;
    c.deadline.Arm(handlers.response_write_limit_ms);
    return true;
  }

  template <typename Stream>
  void Answer(Conn& c, Stream& stream, const httpd::Response& r, unsigned version, bool keep_alive,
              beast::error_code& ec) {
    if (!BeginAnswer(c)) {
      ec = asio::error::operation_aborted;
      return;
    }
    auto out = ToBeast(r, version, keep_alive);
    if (c.head_request) {
      http::response_serializer<http::string_body> header(out);
      http::write_header(stream, header, ec);
    } else {
      http::write(stream, out, ec);
    }
    if (!ec) FlushWrites(stream, ec);
    c.deadline.Clear();
  }

  // Writes an answer whose body comes from a file: the header, then the body through one buffer
  // of a stream piece at a time. Whether the connection goes on; a file that ends early or fails
  // to read cuts the answer short and closes the connection.
  template <typename Stream>
  bool AnswerFromFile(Conn& c, Stream& stream, FileAnswer& a, unsigned version, bool keep_alive) {
    http::response<http::empty_body> head{static_cast<http::status>(a.head.status), version};
    if (!a.head.content_type.empty()) head.set(http::field::content_type, a.head.content_type);
    for (const httpd::Header& h : a.head.headers) head.insert(h.name, h.value);
    if (a.to_end) {
      // An HTTP/1.0 client learns where the body ends from the connection's end.
      if (version < 11) keep_alive = false;
      head.chunked(version >= 11);
    } else {
      head.content_length(a.length);
    }
    head.keep_alive(keep_alive);
    if (!BeginAnswer(c)) return false;
    base::Defer clear([&c] { c.deadline.Clear(); });
    beast::error_code ec;
    http::response_serializer<http::empty_body> header(head);
    http::write_header(stream, header, ec);
    if (ec) return false;
    if (c.head_request) return FlushWrites(stream, ec) && keep_alive;
    if (a.to_end) return WriteToEnd(stream, *a.body, version >= 11) && keep_alive;
    std::vector<uint8_t> piece(
        static_cast<size_t>(std::min<uint64_t>(a.length, kStreamPieceBytes)));
    for (uint64_t left = a.length; left > 0;) {
      const auto want = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
      base::Result<size_t> n = a.body->Read({piece.data(), want});
      if (!n || *n == 0) {
        std::fprintf(stderr, "zuvi-relay: an answer's file ended %llu bytes early: %s\n",
                     static_cast<unsigned long long>(left),
                     n ? "end of file" : n.error().message().c_str());
        return false;
      }
      asio::write(stream, asio::buffer(piece.data(), *n), ec);
      if (ec) return false;
      left -= *n;
    }
    return FlushWrites(stream, ec) && keep_alive;
  }

  // Writes what body gives until its end, each piece as a chunk when chunked (then the last
  // chunk); false when it failed to read (the answer is cut short) or the write failed.
  template <typename Stream>
  static bool WriteToEnd(Stream& stream, base::Reader& body, bool chunked) {
    std::vector<uint8_t> piece(kStreamPieceBytes);
    beast::error_code ec;
    for (;;) {
      base::Result<size_t> n = body.Read(piece);
      if (!n && n.error().Is(base::kErrEOF)) break;
      if (!n) {
        std::fprintf(stderr, "zuvi-relay: an answer's body failed: %s\n",
                     n.error().message().c_str());
        return false;
      }
      const auto bytes = asio::buffer(piece.data(), *n);
      if (chunked) {
        asio::write(stream, http::make_chunk(bytes), ec);
      } else {
        asio::write(stream, bytes, ec);
      }
      if (ec) return false;
    }
    if (chunked) asio::write(stream, http::make_chunk_last(), ec);
    return !ec && FlushWrites(stream, ec);
  }

  template <typename Stream>
  void ServeOn(Conn& c, Stream& stream) {
    beast::flat_buffer buf(kRequestBufferBytes);
    for (;;) {
      c.deadline.Arm(handlers.request_read_limit_ms);
      c.head_request = false;
      if (!AwaitRequest(c, stream, buf)) return;
      httpd::RequestParser parser;
      parser.body_limit(handlers.max_body_bytes);
      beast::error_code ec;
      http::read_header(stream, buf, parser, ec);
      if (ec == http::error::body_limit) {
        Answer(c, stream, httpd::ErrorResponse(413, "request body too large"), 11, false, ec);
        return;
      }
      if (Malformed(ec)) {
        Answer(c, stream, httpd::ErrorResponse(400, "malformed request"), 11, false, ec);
        return;
      }
      if (ec) return;
      // The headers are in; what follows is the handlers' time, or the body's.
      c.deadline.Clear();
      const auto& head = parser.get();
      const unsigned version = head.version();
      c.head_request = head.method() == http::verb::head;
      httpd::Request req;
      req.method = std::string(head.method_string());
      req.target = std::string(head.target());
      for (const auto& f : head) {
        req.headers.push_back(httpd::Header{std::string(f.name_string()), std::string(f.value())});
      }
      if (!httpd::ParseTarget(req.target, req)) {
        Answer(c, stream, httpd::ErrorResponse(400, "invalid target"), version, false, ec);
        return;
      }
      if (std::optional<httpd::Response> refused = TakeForwardedClient(c, req.headers)) {
        Answer(c, stream, *refused, version, false, ec);
        return;
      }
      if (websocket::is_upgrade(head) && handlers.upgrade) {
        Upgrade(c, stream, parser.release(), req);
        return;
      }
      if (handlers.admit) {
        if (std::optional<httpd::Response> refused = handlers.admit(ctx, req)) {
          Answer(c, stream, *refused, version, false, ec);
          return;
        }
      }
      // Admitted: from here the request is served to its end, unless it stalls.
      if (!BeginHandling(c)) return;
      if (handlers.reply && parser.is_done()) {
        if (std::optional<Reply> answer = handlers.reply(ctx, req)) {
          const bool keep_alive = head.keep_alive();
          if (auto* whole = std::get_if<httpd::Response>(&*answer)) {
            Answer(c, stream, *whole, version, keep_alive, ec);
            if (ec || !keep_alive) return;
          } else if (!AnswerFromFile(c, stream, std::get<FileAnswer>(*answer), version,
                                     keep_alive)) {
            return;
          }
          continue;
        }
      }
      // The body is held to its route's cap: a chunked one as it comes.
      BodyTerms terms;
      if (!parser.is_done() && handlers.body_terms) terms = handlers.body_terms(req);
      const size_t cap = std::min(terms.cap, handlers.max_body_bytes);
      if (!parser.is_done()) {
        if (parser.content_length().value_or(0) > cap) {
          Answer(c, stream, httpd::ErrorResponse(413, "request body too large"), version, false,
                 ec);
          return;
        }
        parser.body_limit(cap);
      }
      if (handlers.stream_body && !parser.is_done() && parser.content_length()) {
        const uint64_t length = *parser.content_length();
        if (std::optional<BodyTarget> target = handlers.stream_body(ctx, req, length)) {
          if (!ServeStreamed(c, stream, buf, std::move(*target), length, terms.owner, version,
                             head.keep_alive())) {
            return;
          }
          continue;
        }
      }
      // A body of unknown length may grow to the cap.
      const size_t claimed =
          parser.is_done() ? 0 : static_cast<size_t>(parser.content_length().value_or(cap));
      int64_t retry_after_s = 1;
      if (!ReserveBody(c, terms.owner, claimed, retry_after_s)) {
        AnswerBusy(c, stream, version, retry_after_s);
        return;
      }
      // Given back once the answer is written (or the connection failed).
      base::Defer release([this, &c, &terms, claimed] { ReleaseBody(c, terms.owner, claimed); });
      if (!parser.is_done()) {
        if (!BeginBody(c, handlers.request_read_limit_ms, buf.size())) return;
        http::read(stream, buf, parser, ec);
      }
      if (ec == http::error::body_limit) {
        Answer(c, stream, httpd::ErrorResponse(413, "request body too large"), version, false, ec);
        return;
      }
      if (Malformed(ec)) {
        Answer(c, stream, httpd::ErrorResponse(400, "malformed request"), version, false, ec);
        return;
      }
      if (ec) return;
      if (!BeginHandling(c)) return;
      auto msg = parser.release();
      req.body = std::move(msg.body());
      const bool keep_alive = msg.keep_alive();
      httpd::Response resp = handlers.http(ctx, req);
      Answer(c, stream, resp, version, keep_alive, ec);
      if (ec || !keep_alive) return;
    }
  }

  template <typename Stream>
  void Upgrade(Conn& c, Stream& stream, http::request<http::string_body> msg,
               const httpd::Request& req) {
    beast::error_code ec;
    StreamDecision d = handlers.upgrade(ctx, req);
    if (d.status != 0 || !d.run) {
      Answer(c, stream, d.refusal, msg.version(), false, ec);
      return;
    }
    // The subscriber's reader and the events' writer share the stream from here on.
    SerialWrites<Stream> serial(stream);
    websocket::stream<SerialWrites<Stream>&> ws(serial);
    ws.read_message_max(handlers.max_stream_message_bytes);
    ws.set_option(websocket::stream_base::decorator([&](websocket::response_type& res) {
      for (const httpd::Header& h : d.headers) res.insert(h.name, h.value);
    }));
    // A ping's pong, like any frame, tells that the peer is there.
    ws.control_callback(
        [&c](websocket::frame_type, beast::string_view) { c.activity.heard_ns = SteadyNanos(); });
    // The upgrade is the first the stream hears from its peer.
    c.activity.heard_ns = SteadyNanos();
    if (!BeginAnswer(c)) return;
    ws.accept(msg, ec);
    if (!ec) FlushWrites(stream, ec);
    c.deadline.Clear();
    if (ec || !c.activity.Enter(kStream)) return;
    BeastWebSocket<SerialWrites<Stream>> socket(ws, c.sock, c.deadline, c.activity,
                                                handlers.response_write_limit_ms,
                                                handlers.stream_ping_interval_ms);
    d.run(socket);
  }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { Stop(); }

base::Result<std::unique_ptr<HttpServer>> HttpServer::Start(std::string_view host, uint16_t port,
                                                            ServerHandlers handlers,
                                                            const TlsFiles* tls) {
  auto impl = std::make_unique<Impl>();
  if (tls != nullptr) {
    impl->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    beast::error_code ec;
    impl->tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                               asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                               asio::ssl::context::no_tlsv1_1,
                           ec);
    if (!ec) impl->tls->use_certificate_chain_file(tls->cert, ec);
    if (!ec) impl->tls->use_private_key_file(tls->key, asio::ssl::context::pem, ec);
    if (ec) return base::Err("relay: cannot load the TLS certificate or key: " + ec.message());
  }
  impl->handlers = std::move(handlers);
  ZUVI_ASSIGN_OR_RETURN(impl->proxies, TrustedProxies::Parse(impl->handlers.trusted_proxies));
  impl->budget = std::make_unique<BodyBudget>(BodyBudget::Limits{
      .total = impl->handlers.max_inflight_body_bytes,
      .per_source = impl->handlers.max_source_body_bytes,
      .per_owner = impl->handlers.max_owner_body_bytes,
  });
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  impl->ctx = ctx;
  impl->cancel = std::move(cancel);
  beast::error_code ec;
  auto addr = asio::ip::make_address(std::string(host), ec);
  if (ec) return base::Err("relay: invalid listen address " + std::string(host));
  const tcp::endpoint ep(addr, port);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::string text =
        "relay: cannot listen on " + platform::JoinHostPort(host, port) + ": " + ec.message();
    if (ec == asio::error::address_in_use) return base::Err(base::Error(kErrAddressInUse, text));
    return base::Err(std::move(text));
  }
  impl->port = impl->acceptor.local_endpoint().port();
  Impl* raw = impl.get();
  raw->Accept();
  raw->Sweep();
  raw->accept_thread = std::thread([raw] { raw->io.run(); });
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

uint16_t HttpServer::port() const { return impl_->port; }

size_t HttpServer::InflightBodyBytes() const { return impl_->budget->held(); }

size_t HttpServer::WaitingConnections() const {
  std::lock_guard lock(impl_->mu);
  return static_cast<size_t>(std::count_if(
      impl_->conns.begin(), impl_->conns.end(),
      [](const Impl::Conn& c) { return !c.done && c.activity.state.load() == kWaiting; }));
}

size_t HttpServer::ClosableConnections() const {
  std::lock_guard lock(impl_->mu);
  const int64_t now = SteadyNanos();
  return static_cast<size_t>(std::count_if(
      impl_->conns.begin(), impl_->conns.end(),
      [&](const Impl::Conn& c) { return !c.done && impl_->ClosableAt(c, now).has_value(); }));
}

size_t HttpServer::ActiveConnections() const {
  std::lock_guard lock(impl_->mu);
  return static_cast<size_t>(std::count_if(impl_->conns.begin(), impl_->conns.end(),
                                           [](const Impl::Conn& c) { return !c.done; }));
}

void HttpServer::Stop() {
  if (!impl_) return;
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    if (s.stopped) return;
    s.stopped = true;
  }
  s.cancel();
  asio::post(s.io, [&s] {
    beast::error_code ec;
    s.acceptor.close(ec);
    s.sweep_timer.cancel();
  });
  if (s.accept_thread.joinable()) s.accept_thread.join();
  std::list<Impl::Conn> conns;
  {
    std::lock_guard lock(s.mu);
    for (auto& c : s.conns) {
      if (c.done) continue;
      beast::error_code ec;
      c.sock.shutdown(tcp::socket::shutdown_both, ec);
    }
    conns.splice(conns.end(), s.conns);
  }
  for (auto& c : conns) {
    if (c.thread.joinable()) c.thread.join();
  }
}

}  // namespace zuvi::relay
