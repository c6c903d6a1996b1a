#include "internal/relayserver/transfer_life.h"

#include <algorithm>
#include <cstdio>

namespace zuvi::relay {

int64_t TransferLivesAtMost(const Settings& settings, int64_t created_ms) {
  return created_ms + settings.max_transfer_age_ms;
}

void KeepTransferAlive(const RelayCore& core, const base::Context& ctx, const TransferRecord& t) {
  const Settings& s = core.settings;
  const int64_t most = TransferLivesAtMost(s, t.created_ms);
  const int64_t until = std::min(s.clock->Now() + s.transfer_moving_life_ms, most);
  // Far from its end yet: nothing to write, most of the time.
  if (t.acked || until <= t.expires_ms ||
      (until < most && until - t.expires_ms < s.transfer_moving_life_ms / 4)) {
    return;
  }
  if (base::Status st = core.store->ExtendTransfer(ctx, t.row, until); !st) {
    std::fprintf(stderr, "zuvi-relay: cannot keep transfer %s alive while its bytes move: %s\n",
                 t.transfer_id.c_str(), st.error().message().c_str());
  }
}

}  // namespace zuvi::relay
