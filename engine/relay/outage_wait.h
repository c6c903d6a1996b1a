// The wait of a relay send through a relay that went away (restarted, briefly unreachable, too
// slow to answer) or asked to be left alone for a while: the call that met it goes again after
// 100 ms, the delay doubling up to 5 s, and never sooner than the relay's Retry-After (at most
// relayclient::kMaxRetryAfterMs), while the transfer lives and the send's context is live. A relay
// that answered "unavailable" is waited out, and one that answered "resource_exhausted" with a
// Retry-After; any other failure is final.
//
// Thread safety: one value per send, used by the thread that runs the send.
#pragma once

#include <cstdint>
#include <functional>

#include "base/context.h"
#include "base/error.h"

namespace zuvi::engine::relay {

// The first wait, doubled up to the most before each further attempt.
inline constexpr int64_t kOutageBackoffMs = 100;
inline constexpr int64_t kMaxOutageBackoffMs = 5'000;

class RelayOutageWait {
 public:
  // expires_at_ms: when the relay drops the transfer (Unix ms, on ctx's clock).
  RelayOutageWait(const base::Context& ctx, int64_t expires_at_ms)
      : ctx_(ctx), expires_at_ms_([expires_at_ms] { return expires_at_ms; }) {}
  // The same for a transfer whose life the relay may still move on (TransferLife): expires_at_ms
  // is read at each wait.
  RelayOutageWait(const base::Context& ctx, std::function<int64_t()> expires_at_ms)
      : ctx_(ctx), expires_at_ms_(std::move(expires_at_ms)) {}

  // True when failure is one to wait out (above) and the wait passed with the context live and
  // before the transfer expires: the failed call may go again.
  bool Wait(const base::Error& failure);
  // The same wait for a failure the caller judged worth another attempt itself.
  bool Pause(int64_t asked_ms = 0);
  // Progress was made since the last wait: the next one is the first again.
  void Reset() { delay_ms_ = kOutageBackoffMs; }

  // call() until it succeeds, fails otherwise than with a failure to wait out, or the wait gives
  // up; its last result.
  template <typename Call>
  auto Retry(Call&& call) -> decltype(call()) {
    for (;;) {
      auto r = call();
      if (r || !Wait(r.error())) return r;
    }
  }

 private:
  const base::Context& ctx_;
  const std::function<int64_t()> expires_at_ms_;
  int64_t delay_ms_ = kOutageBackoffMs;
};

}  // namespace zuvi::engine::relay
