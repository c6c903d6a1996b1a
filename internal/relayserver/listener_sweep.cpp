// The limits the listener's sweep holds each connection to, a few times a second: its deadline
// (a request's headers) or the time its peer may go without moving a byte (a body, an answer),
// the minimum rate of a body and of an answer, and a quiet stream's idle limit.
//
// An answer's progress is what its peer took: the bytes it acknowledged. A write waits until the
// socket has taken in all it was given (a whole answer, or a piece of one), which on a slow link
// takes many seconds: seen from the writes alone, a reader taking a few KiB a second would seem to
// take nothing for that long.
#include <algorithm>
#include <cstdio>

#include "internal/relayserver/listener.h"
#include "platform/tcp.h"

namespace zuvi::relay {
namespace {

// The bytes c's peer took of what was written to it (acknowledged), and whether some wait for it;
// when the socket does not tell, the bytes written, waiting.
uint64_t TakenByPeer(const Conn& c, bool& waiting) {
  const base::Result<platform::TcpSendProgress> p =
      platform::TcpSendProgressOf(const_cast<Conn&>(c).sock.native_handle());
  waiting = !p || p->pending;
  return p ? p->acked : c.writes.bytes.load();
}

// The bytes a second c's body moved over the time reads waited for it: its last whole window, or
// before one closed, what it moved so far.
double BodyRate(const Conn& c, int64_t now) {
  if (c.body_rate >= 0) return c.body_rate;
  const int64_t span = c.reads.WaitedBy(now) - c.rate_mark.waited;
  if (c.rate_mark.phase != c.activity.since_ns.load() || span <= 0) return 0;
  return static_cast<double>(c.reads.bytes.load() - c.rate_mark.bytes) * 1e9 /
         static_cast<double>(span);
}

// The least share of the body floor a body sharing its source's link is held to.
constexpr double kLeastFloorShare = 1.0 / 8;

}  // namespace

bool HttpServer::Impl::SharesAMovingLink(const Conn& c, const RateWindow& slow, int64_t now) {
  const double floor = static_cast<double>(handlers.min_body_bytes_per_s);
  const double own = static_cast<double>(slow.moved) * 1e9 / static_cast<double>(slow.span_ns);
  double together = own;
  size_t bodies = 1;
  for (const Conn& o : conns) {
    if (&o == &c || o.done || o.source != c.source || o.activity.state.load() != kBody) continue;
    together += BodyRate(o, now);
    ++bodies;
  }
  return together >= floor &&
         own >= std::max(floor / static_cast<double>(bodies), floor * kLeastFloorShare);
}

bool HttpServer::Impl::Overdue(Conn& c, int64_t now) {
  const int state = c.activity.state.load();
  const int64_t phase = c.activity.since_ns.load();
  if (state == kAnswering || state == kStreamWriting) {
    bool waiting = false;
    const uint64_t taken = TakenByPeer(c, waiting);
    // Taking bytes moves; with nothing left for the peer, the listener is the one behind.
    if (taken != c.taken_seen || !waiting) c.activity.moved_ns = now;
    c.taken_seen = taken;
  }
  if (c.deadline.Passed(now, c.activity.moved_ns.load())) return true;
  if (c.activity.StreamIdle(now, handlers.stream_idle_limit_ms * kNanosPerMs)) return true;
  const bool body = state == kBody;
  if (!body && state != kAnswering) return false;
  if (body && c.rate_mark.phase != phase) c.body_rate = -1;
  const RateMark before = c.rate_mark;
  const std::optional<RateWindow> slow =
      body ? BelowRate(c.rate_mark, phase, c.reads.WaitedBy(now), c.reads.bytes.load(),
                       handlers.min_body_bytes_per_s, handlers.body_rate_window_ms * kNanosPerMs)
           : BelowRate(c.rate_mark, phase, c.writes.WaitedBy(now), c.taken_seen,
                       handlers.min_answer_bytes_per_s,
                       handlers.answer_rate_window_ms * kNanosPerMs);
  if (body && c.rate_mark.phase == phase && before.phase == phase &&
      c.rate_mark.waited != before.waited) {
    c.body_rate = static_cast<double>(c.rate_mark.bytes - before.bytes) * 1e9 /
                  static_cast<double>(c.rate_mark.waited - before.waited);
  }
  if (!slow) return false;
  // Bodies sharing one slow link each move a part of it: one is judged by its share while the
  // link's bodies together keep up.
  if (body && SharesAMovingLink(c, *slow, now)) return false;
  std::fprintf(stderr,
               "zuvi-relay: %s %s moved %llu bytes in %.1f s of waiting for it, below %zu a "
               "second: cut\n",
               body ? "a request body from" : "a peer taking an answer at", c.source.c_str(),
               static_cast<unsigned long long>(slow->moved),
               static_cast<double>(slow->span_ns) / 1e9,
               body ? handlers.min_body_bytes_per_s : handlers.min_answer_bytes_per_s);
  return true;
}

void HttpServer::Impl::Sweep() {
  const int64_t shortest = std::min({handlers.request_read_limit_ms, handlers.header_read_limit_ms,
                                     handlers.response_write_limit_ms,
                                     handlers.stream_idle_limit_ms, handlers.answer_rate_window_ms,
                                     handlers.body_rate_window_ms, handlers.stall_limit_ms});
  const int64_t tick_ms = std::clamp<int64_t>(shortest / 4, 1, 1000);
  sweep_timer.expires_after(std::chrono::milliseconds(tick_ms));
  sweep_timer.async_wait([this](boost::system::error_code ec) {
    if (ec) return;
    {
      std::lock_guard lock(mu);
      if (stopped) return;
      const int64_t now = SteadyNanos();
      for (Conn& c : conns) {
        if (c.done || !Overdue(c, now)) continue;
        boost::system::error_code ignored;  // the descriptor's own shutdown, as Stop does
        c.sock.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
      }
    }
    Sweep();
  });
}

}  // namespace zuvi::relay
