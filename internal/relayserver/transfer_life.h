// How long a transfer lives: to the expiry its sender set, and longer while its bytes move, so
// that a large transfer on a slow link is not swept while it is still being put or read.
//
// Thread safety: as the store's; any connection thread.
#pragma once

#include <cstdint>

#include "base/context.h"
#include "internal/relayserver/relay_core.h"

namespace zuvi::relay {

// The latest a transfer created at created_ms may live to (Settings::max_transfer_age_ms).
int64_t TransferLivesAtMost(const Settings& settings, int64_t created_ms);

// t's bytes moved now (a chunk put, committed, or read): it lives at least
// transfer_moving_life_ms from now, within TransferLivesAtMost. A store that fails to note it is
// said on stderr; the request goes on.
void KeepTransferAlive(const RelayCore& core, const base::Context& ctx, const TransferRecord& t);

}  // namespace zuvi::relay
