// The listener's accept loop and the caps on its connections: how many it serves, how many of
// them one source may hold, which one a newcomer closes to make room, and whom a trusted proxy's
// connections come from.
#include <boost/asio/read.hpp>

#include <array>
#include <cstdio>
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
    const std::string from = peer_ec ? std::string() : peer.address().to_string();
    const std::string source = SourceOf(from);
    // A proxy's connections carry many clients: they are counted once their client is known.
    const bool proxied = !peer_ec && proxies.Trusts(from);
    if (peer_ec || !MakeRoom(source, nullptr, !proxied)) {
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
    c->deadline.Arm(handlers.request_read_limit_ms);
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

bool HttpServer::Impl::MakeRoom(const std::string& source, const Conn* self, bool per_source) {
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
    if (victim.conn->activity.CloseIf(victim.at.state)) {
      boost::system::error_code ignored;
      victim.conn->sock.shutdown(tcp::socket::shutdown_both, ignored);
      return true;
    }
  }
  return false;
}

bool HttpServer::Impl::AssignSource(Conn& c, std::string client) {
  std::string source = SourceOf(client);
  std::lock_guard lock(mu);
  if (c.source == source) return true;
  if (!MakeRoom(source, &c, true)) return false;
  c.source = std::move(source);
  return true;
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
  if (AssignSource(c, client->empty() ? c.peer : std::move(*client))) return std::nullopt;
  return BusyAnswer(1);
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
  return AssignSource(c, client->empty() ? c.peer : std::move(*client));
}

httpd::Response BusyAnswer(int64_t retry_after_s) {
  httpd::Response busy = httpd::ErrorResponse(503, "server busy");
  busy.headers.push_back({"Retry-After", std::to_string(retry_after_s)});
  return busy;
}

}  // namespace zuvi::relay
