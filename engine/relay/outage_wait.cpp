#include "engine/relay/outage_wait.h"

#include <algorithm>

#include "internal/relayclient/error.h"

namespace zuvi::engine::relay {

bool RelayOutageWait::Wait(const base::Error& failure) {
  const relayclient::Error* re = relayclient::AsRelayError(failure);
  if (re == nullptr) return false;
  const bool busy = re->code == "resource_exhausted" && re->retry_after_ms > 0;
  if (re->code != "unavailable" && !busy) return false;
  return Pause(re->retry_after_ms);
}

bool RelayOutageWait::Pause(int64_t asked_ms) {
  if (ctx_.Done()) return false;
  const int64_t wait = std::max(delay_ms_, std::min(asked_ms, relayclient::kMaxRetryAfterMs));
  if (ctx_.clock().Now() + wait >= expires_at_ms_()) return false;
  if (!ctx_.SleepFor(wait)) return false;
  delay_ms_ = std::min(delay_ms_ * 2, kMaxOutageBackoffMs);
  return true;
}

}  // namespace zuvi::engine::relay
