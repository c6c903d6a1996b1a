// Whether a P2P-first send may still go on: the peer's trust and binding as the session was
// admitted with, the engine's lifecycle and runtime state, sync being on, the per-kind switches
// (narrowed by the binding's send directions unless the send is manual) and the size limits,
// the cross-network file limit included. Every step of the send repeats it.
//
// Thread safety: callable from any thread; reads the engine state through the relay gate.
#pragma once

#include <string_view>

#include "base/error.h"
#include "engine/peer/peer_backend.h"
#include "engine/peer/relay.h"
#include "engine/relay_gate.h"

namespace zuvi::engine::relay {

// Errors, first failure only: permission_denied "peer binding no longer allows this transfer",
// invalid_state "the engine is not running", suspended "the host suspended networking",
// sync_disabled "sync was turned off during transfer", sync_disabled "local sync policy no
// longer allows this transfer", limit_exceeded "the content is over the configured size limit",
// limit_exceeded "a file is over the configured size limit", limit_exceeded "files exceed the
// cross-network file limit".
base::Status ContinuationPolicy(RelayGate& gate, peer::PeerSessionBackend& backend,
                                const peer::RelayPlan& plan, const peer::PeerSession& session);

// The session may deliver to its peer: the engine runs and is active with sync on, the peer's
// trust revision is the session's and its binding on the backend syncs.
bool PeerDeliveryAuthorized(RelayGate& gate, peer::PeerSessionBackend& backend,
                            const peer::PeerSession& session);

}  // namespace zuvi::engine::relay
