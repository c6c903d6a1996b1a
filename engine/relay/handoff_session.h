// What a multi-chunk relay send shares with its switch watcher for handing chunks over the peer's
// live session: the handoff bridge, the envelope offered, the peer-up and wake signals, the
// counts that bound handoffs and retries, and the steps both use (the peer's readiness, an offer,
// the acknowledgement queues).
//
// Thread safety: the counts are touched by the watcher only while the send loop waits for it, and
// by the loop otherwise; the rest may be used from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/peer/relay.h"
#include "engine/relay/ack_feed.h"
#include "engine/relay/relay_transfer.h"
#include "engine/relay/signal.h"
#include "plugin/rpc/peer_transport.h"

namespace zuvi::engine::relay {

inline constexpr int64_t kMaxAcceptedHandoffs = 3;
inline constexpr int64_t kMaxHandoffRetries = 2;
inline constexpr int64_t kReadyWaitMs = 100;
inline constexpr int64_t kLargeFileBytes = int64_t{1} << 31;

// An accepted offer with the waiters of its acknowledgements.
struct QualifiedHandoff {
  plugin::rpc::RelayHandoffAck ack;
  std::unique_ptr<ClipFeed> clip;
  std::unique_ptr<ChunkFeed> chunks;
  void Close() {
    if (clip) clip->Close();
    if (chunks) chunks->Close();
  }
};

// How a clip acknowledgement ends a send.
enum class ClipVerdict { kNone, kReceived, kDiscarded, kOther };

class HandoffSession {
 public:
  // bridge may be null: the send then never uses the session. plugin keeps it alive.
  HandoffSession(RelayTransfer& transfer, std::shared_ptr<plugin::rpc::PeerBackend> plugin,
                 std::vector<uint8_t> envelope_json, std::shared_ptr<Signal> peer_up);

  RelayTransfer& transfer() { return transfer_; }
  plugin::rpc::PeerRelayHandoffBridge* bridge() const { return bridge_; }
  const std::shared_ptr<Signal>& peer_up() const { return peer_up_; }
  const std::shared_ptr<Signal>& wake() const { return wake_; }

  // The peer's first two handoff flags, and the fourth when strict, with large-file support.
  bool Ready(bool strict);
  // Ready at once, or within 100 ms re-tested on every peer-up signal; false at ctx's end.
  bool WaitReady(const base::Context& ctx, bool strict);
  // A new handoff may be accepted.
  bool MayHandOff() const { return bridge_ != nullptr && accepted < kMaxAcceptedHandoffs; }

  std::unique_ptr<ClipFeed> RegisterClip();
  std::unique_ptr<ChunkFeed> RegisterChunks();
  // Sends the offer with the committed chunks as the relay's share.
  base::Result<plugin::rpc::RelayHandoffAck> Offer(const base::Context& ctx);
  // Merges every acknowledgement waiting on feed into the peer-held chunks.
  void DrainChunkAcks(ChunkFeed* feed);
  // The clip acknowledgement waiting on feed, without blocking.
  static ClipVerdict CheckClip(ClipFeed* feed);
  static ClipVerdict VerdictOf(std::string_view status);

  // Counts shared with the watcher.
  int64_t accepted = 0;
  int64_t retries = 0;
  bool watcher_started = false;

 private:
  bool LargeFileSupported();

  RelayTransfer& transfer_;
  std::shared_ptr<plugin::rpc::PeerBackend> plugin_;
  plugin::rpc::PeerRelayHandoffBridge* bridge_ = nullptr;
  const std::vector<uint8_t> envelope_json_;
  std::shared_ptr<Signal> peer_up_;
  std::shared_ptr<Signal> wake_ = std::make_shared<Signal>();
  bool large_file_ = false;
};

// The refusal reasons that end a send as discarded by the receiver.
bool DiscardingReason(std::string_view reason);

peer::RelaySendOutcome Outcome(std::string_view state, std::string_view stage,
                               std::string_view route, bool upload_complete = false);

}  // namespace zuvi::engine::relay
