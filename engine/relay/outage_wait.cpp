#include "engine/relay/outage_wait.h"

#include <algorithm>

#include "internal/relayclient/error.h"

namespace zuvi::engine::relay {

bool RelayOutageWait::Wait(const base::Error& failure) {
  const relayclient::Error* re = relayclient::AsRelayError(failure);
  if (re == nullptr || re->code != "unavailable" || ctx_.Done()) return false;
  if (ctx_.clock().Now() + delay_ms_ >= expires_at_ms_) return false;
  if (!ctx_.SleepFor(delay_ms_)) return false;
  delay_ms_ = std::min(delay_ms_ * 2, kMaxOutageBackoffMs);
  return true;
}

}  // namespace zuvi::engine::relay
