// The listener's accept loop and the cap on its connections: how many it serves, which one a
// newcomer closes to make room (shared fairly between sources, then between the keys of one), how
// one finding none is answered, and whom a trusted proxy's connections come from.
#include <boost/asio/read.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <tuple>
#include <utility>

#include "internal/relayserver/listener.h"
#include "platform/tcp.h"

namespace zuvi::relay {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

void HttpServer::Impl::Accept() {
  acceptor.async_accept([this](boost::system::error_code ec, tcp::socket s) {
    if (ec) return;
    std::lock_guard lock(mu);
    if (stopped) return;
    Reap();
    boost::system::error_code peer_ec;
    const tcp::endpoint peer = s.remote_endpoint(peer_ec);
    if (peer_ec) {
      s.close(ec);
      Accept();
      return;
    }
    const std::string from = peer.address().to_string();
    const std::string source = SourceOf(from);
    // A proxy's connections carry many clients: they are weighed once their client is known.
    const bool proxied = proxies.Trusts(from);
    const bool room = MakeRoom(proxied ? std::string() : source);
    if (!room && !TakeRefusal(from)) {
      s.close(ec);
      Accept();
      return;
    }
    // An answer goes out as soon as it is written: with Nagle's wait, the last short segment of
    // every answer sat until the client's delayed acknowledgement (tens of milliseconds per
    // chunk downloaded).
    boost::system::error_code ignored;  // an answer that waits is still an answer
    s.set_option(tcp::no_delay(true), ignored);
    conns.emplace_back(std::move(s), from, source, proxied);
    Conn* c = &conns.back();
    c->refused = !room;
    c->deadline.Arm(room ? handlers.request_read_limit_ms : handlers.header_read_limit_ms);
    c->thread = std::thread([this, c] {
      Serve(*c);
      // Closed here, not when reaped: the peer sees the end of a connection that is over.
      std::lock_guard l(mu);
      boost::system::error_code e;
      c->sock.shutdown(tcp::socket::shutdown_both, e);
      c->sock.close(e);
      c->done = true;
    });
    Accept();
  });
}

void HttpServer::Impl::Reap() {
  for (auto it = conns.begin(); it != conns.end();) {
    if (it->done) {
      it->thread.join();
      it = conns.erase(it);
    } else {
      ++it;
    }
  }
}

std::optional<Activity::Closable> HttpServer::Impl::ClosableAt(const Conn& c, int64_t now) const {
  return c.activity.ClosableAt(now, handlers.stall_limit_ms * kNanosPerMs,
                               handlers.stream_ping_interval_ms * kNanosPerMs);
}

namespace {

// What the connections served hold, by source and by key within a source.
struct PlaceHoldings {
  std::map<std::string, size_t> of_source;
  std::map<std::pair<std::string, std::string>, size_t> of_key;
  size_t open = 0;

  size_t Source(const std::string& s) const {
    auto it = of_source.find(s);
    return it == of_source.end() ? 0 : it->second;
  }
  size_t Key(const Conn& c) const { return of_key.at({c.source, c.key}); }
};

// Whether c counts among the connections served.
bool ServedNow(const Conn& c) {
  return !c.done && !c.refused && c.activity.state.load() != kClosed;
}

// A connection a newcomer may close, ranked: from the source holding the most, of it from the key
// holding the most, then the one idle longest.
struct PlaceVictim {
  Conn* conn = nullptr;
  int state = kClosed;
  size_t source_holds = 0, key_holds = 0;
  int64_t since = 0;
  void Consider(Conn& c, int seen, size_t source_n, size_t key_n, int64_t at) {
    // Most held first; of equals, the earliest.
    const auto rank = [](size_t s, size_t k, int64_t t) { return std::tuple(s, k, -t); };
    if (conn == nullptr || rank(source_n, key_n, at) > rank(source_holds, key_holds, since)) {
      *this = {&c, seen, source_n, key_n, at};
    }
  }
};

}  // namespace

bool HttpServer::Impl::MakeRoom(const std::string& source) {
  // One that has meanwhile moved on (a request admitted, a stall ended) keeps its place: the
  // choice is made again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    PlaceHoldings held;
    for (const Conn& c : conns) {
      if (!ServedNow(c)) continue;
      ++held.open;
      ++held.of_source[c.source];
      ++held.of_key[{c.source, c.key}];
    }
    if (held.open < handlers.max_connections) return true;
    const size_t mine = held.Source(source);
    const size_t sources = held.of_source.size() + (mine == 0 ? 1 : 0);
    const size_t share = handlers.max_connections / sources;
    const int64_t now = SteadyNanos();
    // A closable one of the newcomer's own source or of one holding more; failing that, while
    // the newcomer's source is under its fair share, any but a handler's of a source past it.
    PlaceVictim closable, past_share;
    for (Conn& c : conns) {
      if (!ServedNow(c)) continue;
      const size_t theirs = held.Source(c.source);
      if (const std::optional<Activity::Closable> at = ClosableAt(c, now)) {
        if (c.source == source || theirs > mine) {
          closable.Consider(c, at->state, theirs, held.Key(c), at->since);
        }
        continue;
      }
      const int seen = c.activity.state.load();
      if (seen != kHandling && mine < share && theirs > share) {
        past_share.Consider(c, seen, theirs, held.Key(c), c.activity.moved_ns.load());
      }
    }
    const PlaceVictim& victim = closable.conn != nullptr ? closable : past_share;
    if (victim.conn == nullptr) return false;
    if (victim.conn->activity.CloseIf(victim.state)) {
      boost::system::error_code ignored;
      victim.conn->sock.shutdown(tcp::socket::shutdown_both, ignored);
      return true;
    }
  }
  return false;
}

bool HttpServer::Impl::TakeRefusal(const std::string& from) {
  const size_t refusing = static_cast<size_t>(std::count_if(
      conns.begin(), conns.end(), [](const Conn& c) { return !c.done && c.refused; }));
  const bool answered = refusing < kMaxRefusing;
  const int64_t now = SteadyNanos();
  ++refusals.unsaid;
  if (now - refusals.said_ns >= kRefusalLogGapNs) {
    std::fprintf(stderr,
                 "zuvi-relay: no room for a connection from %s (%zu open): %s; %zu refused since "
                 "the last line\n",
                 from.c_str(), conns.size() - refusing,
                 answered ? "answered 503 with Retry-After" : "closed, too many being refused",
                 refusals.unsaid);
    refusals.said_ns = now;
    refusals.unsaid = 0;
  }
  return answered;
}

void HttpServer::Impl::NoteKey(Conn& c, std::string key) {
  std::lock_guard lock(mu);
  c.key = std::move(key);
}

void HttpServer::Impl::AssignSource(Conn& c, std::string client) {
  std::string source = SourceOf(client);
  std::lock_guard lock(mu);
  c.source = std::move(source);
}

std::optional<httpd::Response> HttpServer::Impl::TakeForwardedClient(
    Conn& c, const std::vector<httpd::Header>& headers) {
  if (!c.proxied || c.source_fixed) return std::nullopt;
  base::Result<std::string> client = ForwardedFor(headers);
  if (!client) {
    std::fprintf(stderr, "zuvi-relay: a request through %s: %s\n", c.peer.c_str(),
                 client.error().message().c_str());
    return httpd::ErrorResponse(400, "invalid X-Forwarded-For");
  }
  AssignSource(c, client->empty() ? c.peer : std::move(*client));
  return std::nullopt;
}

bool HttpServer::Impl::ReadProxyHeader(Conn& c) {
  // Nothing is known of the client until its header's first byte: from there the header has the
  // header limit, as a request's headers do.
  const bool began = WaitForRequest(c, handlers.header_read_limit_ms, [&] {
    boost::system::error_code ec;
    c.sock.wait(tcp::socket::wait_read, ec);
    return !ec;
  });
  if (!began) return false;
  std::array<uint8_t, kProxyHeaderPeek> start{};
  // Looked at, not taken: a connection without the header starts with its request or TLS.
  const base::Result<size_t> peeked = platform::PeekTcp(c.sock.native_handle(), start);
  if (!peeked || *peeked != start.size()) return false;
  const ProxyHeaderKind kind = ProxyHeaderKindOf(start);
  if (kind == ProxyHeaderKind::kNone) return true;
  std::vector<uint8_t> header;
  boost::system::error_code ec;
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
  AssignSource(c, client->empty() ? c.peer : std::move(*client));
  return true;
}

httpd::Response BusyAnswer(int64_t retry_after_s) {
  httpd::Response busy = httpd::ErrorResponse(503, "server busy");
  busy.headers.push_back({"Retry-After", std::to_string(retry_after_s)});
  return busy;
}

}  // namespace zuvi::relay
