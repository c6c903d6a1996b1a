// One connection of the relay's listener as its serving thread, the sweep and newcomers see it:
// what it does now, the limits on it and the times they go by, how fast its peer brings a body or
// takes an answer, and what it holds of the body budget.
//
// Thread safety: the serving thread (and a stream's writer) moves the state; the sweep and
// newcomers read it and may close the connection at any time. Fields marked GUARDED_BY(mu) are
// the listener's mutex's.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "internal/relayserver/watched_socket.h"

namespace zuvi::relay {

inline constexpr int64_t kNanosPerMs = 1000000;

// What a connection does. Waiting for a request, and a TLS handshake or headers still coming
// (nothing is known of the peer yet), may be closed to make room at any time; an admitted
// request's body and answer, and a stream's messages, only once they stall; a stream between
// messages once its peer has been quiet for the ping interval; a handler never.
enum State : int {
  kWaiting,        // for a request's first byte (a new connection's too)
  kHeaders,        // a TLS handshake, a PROXY header or a request's headers are coming
  kBody,           // an admitted request's body is being read
  kHandling,       // the request's handler runs
  kAnswering,      // an answer is being written
  kStream,         // an upgraded stream, between messages
  kStreamWriting,  // an upgraded stream writing a message
  kClosed,         // closed by the listener (to make room, or for its body's room)
};

// A limit on what the connection does now: a time (for a request's headers), or the time its peer
// may go without moving a byte while the listener waits for it (a body, an answer); 0: none.
struct Deadline {
  std::atomic<int64_t> at_ns{0};
  std::atomic<int64_t> idle_ns{0};
  void Arm(int64_t limit_ms) {
    idle_ns = 0;
    at_ns = SteadyNanos() + limit_ms * kNanosPerMs;
  }
  void ArmIdle(int64_t limit_ms) {
    at_ns = 0;
    idle_ns = limit_ms * kNanosPerMs;
  }
  void Clear() {
    at_ns = 0;
    idle_ns = 0;
  }
  // At now, with its peer's last byte moved at moved_ns.
  bool Passed(int64_t now, int64_t moved_ns) const {
    const int64_t at = at_ns.load(), idle = idle_ns.load();
    return (at != 0 && now > at) || (idle != 0 && now - moved_ns > idle);
  }
};

// A connection's state and the times a newcomer's room and the stream's keep-alive go by.
struct Activity {
  std::atomic<int> state{kWaiting};
  std::atomic<int64_t> since_ns{SteadyNanos()};  // when the state began
  // When its peer last brought a byte, or took one of the bytes waiting for it (the writes, and
  // the sweep's look at what the socket still holds unsent or unacknowledged).
  std::atomic<int64_t> moved_ns{SteadyNanos()};
  std::atomic<int64_t> heard_ns{0};   // a stream's: the peer's last frame
  std::atomic<int64_t> pinged_ns{0};  // a stream's: the last ping sent
  // At the body's start: the bytes read, less those of it read ahead, and the time reads waited.
  std::atomic<uint64_t> body_from{0};
  std::atomic<int64_t> body_waited_from{0};

  // Moves to next; false once the connection was closed by the listener. The times go first, so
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
  // Closes it for the listener unless it moved on from seen; whether it did.
  bool CloseIf(int seen) { return state.compare_exchange_strong(seen, kClosed); }

  struct Closable {
    int state;      // as seen
    int64_t since;  // when it last did something of use: the oldest is closed first
  };
  // Whether a newcomer may close it now: stall_ns without its peer moving a byte stalls a body,
  // an answer or a message, quiet_ns without a frame from its peer a stream.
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

// Where a body, or an answer, stood at the start of the window its rate is judged over: its
// bytes and the time the listener had waited for its peer then, in time waited.
struct RateMark {
  int64_t phase = 0;  // the body's or answer's start (Activity::since_ns); 0: none yet
  int64_t waited = 0;
  uint64_t bytes = 0;
};

// What a peer moved over a window of the time the listener waited for it.
struct RateWindow {
  uint64_t moved = 0;
  int64_t span_ns = 0;
};
// The window that ended now when a peer that moved bytes (so far in the phase that began at
// phase) while the listener waited for it for waited ns fell below least bytes a second over it:
// windows of window_ns of that time, each starting where the last ended. nullopt while it keeps
// up (or its window is still open); 0 least: no floor.
inline std::optional<RateWindow> BelowRate(RateMark& mark, int64_t phase, int64_t waited,
                                           uint64_t bytes, size_t least, int64_t window_ns) {
  if (least == 0) return std::nullopt;
  if (mark.phase != phase) {
    mark = {phase, waited, bytes};
    return std::nullopt;
  }
  const RateWindow w{bytes - mark.bytes, waited - mark.waited};
  if (w.span_ns < window_ns) return std::nullopt;
  mark = {phase, waited, bytes};
  if (static_cast<double>(w.moved) >=
      static_cast<double>(least) * static_cast<double>(w.span_ns) / 1e9) {
    return std::nullopt;
  }
  return w;
}

// A connection as the listener keeps it.
struct Conn {
  Conn(boost::asio::ip::tcp::socket s, std::string from, std::string from_source,
       bool through_proxy)
      : sock(std::move(s)),
        peer(std::move(from)),
        proxied(through_proxy),
        source(proxied ? std::string() : std::move(from_source)),
        watched(sock, activity.moved_ns, writes, &reads) {}
  boost::asio::ip::tcp::socket sock;
  const std::string peer;  // the peer's address
  const bool proxied;      // the peer is a trusted proxy
  // Whom its request comes from (SourceOf the peer, or of the client a trusted proxy named; none
  // before it did). Set under mu by the serving thread, which alone reads it without.
  std::string source;
  bool source_fixed = false;  // by a PROXY header: X-Forwarded-For is not looked at
  // The access key its latest request counts against (BodyTerms::owner); empty before one.
  std::string key;  // GUARDED_BY(mu)
  // Accepted with no room: its request is answered 503 with Retry-After, then it is closed. Not
  // counted among those served. Set before its thread starts.
  bool refused = false;
  std::thread thread;
  bool done = false;  // GUARDED_BY(mu)
  Deadline deadline;
  // The request being answered is a HEAD: its answer carries the headers of the GET's, the
  // body's length included, and no body.
  bool head_request = false;
  Activity activity;
  WaitMeter writes;    // what its writes moved and waited for the peer
  WaitMeter reads;     // what its reads brought and waited for the peer
  RateMark rate_mark;  // GUARDED_BY(mu): the sweep's
  // GUARDED_BY(mu): the sweep's: its body's bytes a second over its last whole window; -1: none.
  double body_rate = -1;
  uint64_t taken_seen = 0;  // GUARDED_BY(mu): the sweep's last count of answer bytes taken
  WatchedSocket watched;    // sock, noting in activity when bytes move
  // What its request's body holds of the budget, and whose it is (its route's owner).
  std::atomic<size_t> body_bytes{0};
  std::string body_owner;  // GUARDED_BY(mu)
};

// The phases of a connection's requests. Each is false when the connection was closed by the
// listener meanwhile.

// Marks c as waiting for a request while wait runs (it returns whether the request's first bytes
// came), then as reading its headers, which have header_limit_ms from here.
template <typename Wait>
bool WaitForRequest(Conn& c, int64_t header_limit_ms, const Wait& wait) {
  if (!c.activity.Enter(kWaiting)) return false;
  if (!wait() || !c.activity.Enter(kHeaders)) return false;
  c.deadline.Arm(header_limit_ms);
  return true;
}
// An admitted request's body is read from here, counted with the bytes of it read ahead, and
// cut once its peer brings nothing for idle_limit_ms.
inline bool BeginBody(Conn& c, int64_t idle_limit_ms, size_t read_ahead) {
  c.activity.body_from = c.reads.bytes.load() - read_ahead;
  c.activity.body_waited_from = c.reads.WaitedBy(SteadyNanos());
  if (!c.activity.Enter(kBody)) return false;
  c.deadline.ArmIdle(idle_limit_ms);
  return true;
}
// Its handler runs from here, without a limit.
inline bool BeginHandling(Conn& c) {
  c.deadline.Clear();
  return c.activity.Enter(kHandling);
}
// An answer is written from here, cut once its peer takes nothing for idle_limit_ms while bytes
// wait for it.
inline bool BeginAnswer(Conn& c, int64_t idle_limit_ms) {
  if (!c.activity.Enter(kAnswering)) return false;
  c.deadline.ArmIdle(idle_limit_ms);
  return true;
}

}  // namespace zuvi::relay
