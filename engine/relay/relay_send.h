// The sealed relay send of one item to one peer: the checks that it may still go ahead, sealing
// into a signed envelope and encrypted chunks, the cheapest create the relay accepts (reserved for
// a hedged copy, inline, direct or presigned), the one-chunk upload or the send loop of several
// chunks (relay_send_loop.h), progress reports and the clean-up of a transfer that failed after
// it was created. A relay that is down (restarting) or too slow to answer when the transfer is
// created or its one chunk uploaded is waited out while the transfer lives (outage_wait.h); a
// create that goes again finds what the first attempt left at the relay (relay_create.h).
//
// Thread safety: runs on the caller's task; adds its upload workers and joins them before it
// returns. No lock of the relay transport is held across a relay call or a host report.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "engine/peer/relay.h"
#include "engine/sync/backend.h"

namespace zuvi::engine::relay {

class Coordinator;

// State "sent", stage "relay_stored", route "relay" on success; upload_complete tells whether every
// chunk reached relay storage. Errors: the plan's rejection, the pre-check failures (engine
// state, peer authorisation, settings, limits, relay route), the size and layout failures, and
// the errors of packing, sealing, creating and uploading unchanged, except a storage URL the
// relay client refused, which says why (storage_refusal.h).
base::Result<peer::RelaySendOutcome> SendViaRelay(Coordinator& coordinator,
                                                  const std::string& backend_id,
                                                  const base::Context& ctx, sync::BackendHost& host,
                                                  int64_t queued_ms, const peer::RelayPlan& plan);

}  // namespace zuvi::engine::relay
