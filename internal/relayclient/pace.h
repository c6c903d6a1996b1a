// The time limits of one relay exchange, sized by what it moves instead of fixed: it ends when no
// byte moved either way for a while, or when it took longer than its size allows on the slowest
// link it is meant for. A slow but honest link keeps moving and gets the time its bytes need; a
// dead one is noticed after the same short while whatever the size.
//
// Thread safety: values; an ExchangeWatch belongs to one exchange and is fed on one thread.
#pragma once

#include <cstdint>

namespace zuvi::relayclient {

struct RequestPace {
  // What an exchange that moves nothing may take; its bytes add to it.
  int64_t base_ms = 30'000;
  // The slowest link an exchange's size is given time for: each of its bytes adds 1 / floor s.
  int64_t floor_bytes_per_s = 1024;
  // No byte moving either way (the request's on the wire, the answer's read) for this long ends
  // the exchange. 0: no such limit.
  int64_t stall_ms = 30'000;
};

// What the transport saw of an exchange so far, in bytes.
struct ExchangeBytes {
  int64_t sent = 0;      // of the request's body, handed to the connection
  int64_t received = 0;  // of the answer's body
  int64_t expected = 0;  // the request's body and the answer's told length, as far as known
  // What the peer acknowledged on the connection meanwhile: on a slow link the last of a body
  // handed over is still leaving long after, and that is movement too.
  int64_t drained = 0;
};

// Watches one exchange from its start (monotonic nanoseconds).
class ExchangeWatch {
 public:
  enum class Verdict { kGoOn, kStalled, kTooLong };

  ExchangeWatch(const RequestPace& pace, int64_t start_ns);

  // Whether the exchange may go on at now_ns with what moved so far.
  Verdict Observe(int64_t now_ns, const ExchangeBytes& seen);
  // The time the exchange may take with bytes to move in all, in milliseconds.
  int64_t AllowedMs(int64_t bytes) const;

 private:
  RequestPace pace_;
  int64_t start_ns_;
  int64_t moved_ = 0;         // the most bytes seen moved so far
  int64_t last_move_ns_ = 0;  // when that count last grew
};

}  // namespace zuvi::relayclient
