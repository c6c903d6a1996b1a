// The P2P-first send of one item to one peer with a live session: when the peer's session can
// take relay handoffs, the item is sealed exactly as for the relay into a spool file
// ("outgoing-relay-*" under the inbox's "zuvi-recv"), offered over the session and handed over
// chunk by chunk, while the relay stands ready to carry what the session does not finish
// (continuation.h). A peer found slow a moment ago gets the whole item through the relay instead.
// Items the session sends better itself (original images, hedge-sized items, peers without the
// handoff or a relay route) are declined and go over the peer stream.
//
// Thread safety: runs on the send job's thread; every thread it starts ends before it returns.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "engine/peer/relay.h"
#include "engine/peer/send_log.h"
#include "engine/peer/sessions.h"
#include "engine/relay/p2p_slow.h"
#include "engine/sync/backend.h"
#include "internal/relaycrypto/chunks.h"

namespace zuvi::engine::relay {

class Coordinator;

inline constexpr int64_t kP2PFirstLimitMs = 600'000;
inline constexpr int64_t kP2PSmallChunk = 262'144;
inline constexpr int64_t kP2PBandEnd = 2'097'152;
inline constexpr int64_t kP2PLargeChunk = 1'048'576;
inline constexpr int64_t kP2PMaxChunks = 4'096;

// The chunks of a plaintext of m bytes: one chunk up to 256 KiB, 256 KiB chunks up to 2 MiB,
// 1 MiB chunks above; nullopt for an empty plaintext or more than 4096 chunks.
std::optional<relaycrypto::ChunkLayout> P2PChunkLayout(int64_t m);

struct P2PFirstRequest {
  std::string_view trace_parent;
  std::shared_ptr<sync::BackendHost> host;
  peer::PeerSendLog* log = nullptr;
  const peer::PeerSession* session = nullptr;
  const sync::BackendView* view = nullptr;
  const sync::TargetKey* key = nullptr;
  int64_t queued_ms = 0;
};

peer::P2PFirstOutcome SendP2PFirst(Coordinator& coordinator, const std::string& backend_id,
                                   SlowMarks& slow, const base::Context& ctx,
                                   const P2PFirstRequest& req);

}  // namespace zuvi::engine::relay
