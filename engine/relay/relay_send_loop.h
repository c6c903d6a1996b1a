// The send loop of a relay transfer with several chunks: relay phases that upload the pending
// chunks three at a time beside the switch watcher, and handoff phases that carry chunks over the
// peer's live session when the watcher qualified it, when the relay upload failed and the session
// is the rescue, or when the peer came back after a failed handoff. A relay that is unavailable
// mid-send, with no session to turn to, is waited out while the transfer lives (outage_wait.h).
//
// Thread safety: runs on the sending task; every thread it starts ends before it returns.
#pragma once

#include "base/error.h"
#include "engine/peer/relay.h"
#include "engine/relay/handoff_session.h"

namespace zuvi::engine::relay {

inline constexpr int64_t kUploadWorkers = 3;
inline constexpr int64_t kConfirmationWaitMs = 30'000;
inline constexpr int64_t kRecoveryBackoffMs = 500;

// The outcomes of a multi-chunk send (state, receipt stage, route) or its error; on any failure
// after creation the transfer is removed from the relay except where the receiver may still take
// it (superseded with every chunk stored, no confirmation in time, an unexpected confirmation).
base::Result<peer::RelaySendOutcome> RunChunkedSend(HandoffSession& hs);

}  // namespace zuvi::engine::relay
