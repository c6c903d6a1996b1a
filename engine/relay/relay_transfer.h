// The state of one created relay transfer while its chunks travel: which chunks reached relay
// storage, which are committed there, which the peer holds and which were handed over its
// session in the current handoff phase, the chunks being uploaded now, the relay's timing, the
// progress reported, and the chunk moves themselves (relay upload, session send) with the
// clean-up of the transfer at the relay.
//
// Thread safety: every method may be called from any thread. One mutex guards the bitmaps, the
// in-flight set, both relay times and the progress value; it is never held across a relay, bridge
// or host call. A second one, taken before it, orders the progress reports to the host.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/peer/relay.h"
#include "engine/relay/staging.h"
#include "engine/relay/transfer_life.h"
#include "engine/sync/backend.h"
#include "internal/relayclient/client.h"
#include "internal/relaycrypto/chunks.h"
#include "plugin/rpc/peer_transport.h"

namespace zuvi::engine::relay {

class Coordinator;

inline constexpr int64_t kSenderCleanupLimitMs = 2'000;

// Chunks still to move and their ciphertext bytes; the peer's delivered chunks (without the probe)
// and the uploads running, as the switch rule weighs them.
struct TransferTally {
  int64_t remaining = 0;
  int64_t remaining_bytes = 0;
  int64_t delivered = 0;
  int64_t delivered_bytes = 0;
  int64_t in_flight = 0;
};

class RelayTransfer {
 public:
  // envelope: the transfer's, which outlives it (asked about again when the relay's time for the
  // transfer comes, TransferLife).
  RelayTransfer(Coordinator& c, const base::Context& ctx, sync::BackendHost& host,
                const peer::RelayPlan& plan, relayclient::Client& client, const RelayBodies& bodies,
                relayclient::CreateTransferResponse created, int64_t total, int64_t parts,
                const relaycrypto::Envelope& envelope);
  ~RelayTransfer();

  const peer::RelayPlan& plan() const { return plan_; }
  const std::string& transfer_id() const { return plan_.clip.id; }
  const std::string& peer_id() const { return plan_.peer_id; }
  sync::BackendHost& host() { return host_; }
  const base::Context& ctx() const { return ctx_; }
  // When the relay drops the transfer (Unix ms): the create's answer, then the latest time the
  // relay gave when asked again once that time came (its uploads still moving).
  int64_t expires_at_ms() const { return life_.until_ms(); }
  // The relay's time for the transfer has passed.
  bool Expired() const { return life_.Passed(); }
  int64_t count() const { return bodies_.count(); }
  int64_t Size(int64_t index) const { return bodies_.Size(index); }
  // Nanoseconds on the engine's clock.
  int64_t NowNs() const;

  // Puts chunk index into relay storage and commits it, on ctx and within the transfer's life at
  // the relay; a chunk an earlier attempt put is committed without its bytes going again. A chunk
  // kept in a staging file is read into buffer, which the caller keeps for its next chunk. Errors:
  // the relay's, ctx's end, expired "the relay transfer expired before its chunks were stored".
  base::Status UploadChunk(const base::Context& ctx, int64_t index, std::vector<uint8_t>& buffer);
  // Logs that chunk index goes again after err.
  void LogChunkRetry(const base::Context& ctx, int64_t index, const base::Error& err) const;
  // Reads chunk index and hands it over the peer's session.
  base::Status SendOverSession(const base::Context& ctx,
                               plugin::rpc::PeerRelayHandoffBridge& bridge, int64_t index);

  // ---- bitmaps ----
  // Chunks neither committed nor held by the peer, in index order.
  std::vector<int64_t> Pending();
  TransferTally Tally(int64_t probe = -1);
  relaycrypto::Bitmap Committed();
  bool IsCommitted(int64_t index);
  bool IsHeld(int64_t index);
  bool AllStored();
  bool AllCommitted();
  bool PeerHoldsAll();
  // Merges a peer's bitmap text; one that does not decode for this transfer changes nothing.
  void MergeHave(std::string_view bitmap);
  void MarkHeld(int64_t index);
  void MarkHanded(int64_t index);
  void ClearHanded();
  bool IsHanded(int64_t index);
  // Adds index to the in-flight set unless it is held or committed (then false).
  bool BeginUpload(int64_t index);
  void EndUpload(int64_t index);
  // The probe among the wanted chunks the peer does not hold: the largest, preferring one neither
  // committed nor being uploaded, then one not committed, then any; the highest index among equal
  // sizes. -1 when none is wanted.
  int64_t ChooseProbe(const relaycrypto::Bitmap& want);
  void MarkRelayStart();
  int64_t relay_start_ns();
  int64_t last_completion_ns();

  // ---- route and progress ----
  void SetHybrid() { hybrid_ = true; }
  bool hybrid() const { return hybrid_; }
  // Reports the share of the ciphertext committed, held by the peer or handed over, scaled to the
  // item's size; never decreasing, never above the total.
  void Progress();
  // Reports the whole item, with stage when given.
  void ReportDone(std::string_view stage = "");

  // ---- clean-up ----
  // Removes the transfer from the relay unless the send was superseded after every chunk reached
  // relay storage (the receiver can still take it).
  void Cleanup();
  // Removes the transfer from the relay on a fresh context; the result is ignored.
  void DeleteAsSender();

 private:
  void MarkCommitted(int64_t index);
  base::Status PutAndCommit(const base::Context& ctx, int64_t index, std::span<const uint8_t> body);
  // The relay's time for the transfer now, from its answer to the create asked again; 0 when it
  // gave none.
  int64_t AskLife();

  Coordinator& c_;
  const base::Context& ctx_;
  sync::BackendHost& host_;
  const peer::RelayPlan& plan_;
  relayclient::Client& client_;
  const RelayBodies& bodies_;
  const relayclient::CreateTransferResponse created_;
  const int64_t total_;
  const int64_t parts_;
  int64_t cipher_total_ = 0;
  std::atomic<bool> hybrid_{false};
  std::mutex report_mu_;
  std::mutex mu_;
  relaycrypto::Bitmap stored_;      // guarded by mu_
  relaycrypto::Bitmap committed_;   // guarded by mu_
  relaycrypto::Bitmap held_;        // guarded by mu_
  relaycrypto::Bitmap handed_;      // guarded by mu_
  std::set<int64_t> in_flight_;     // guarded by mu_
  int64_t relay_start_ns_ = -1;     // guarded by mu_
  int64_t last_completion_ns_ = 0;  // guarded by mu_
  int64_t reported_ = 0;            // guarded by mu_
  const relaycrypto::Envelope& envelope_;
  // Ended with the transfer's life at the relay; every upload ends with it.
  std::pair<base::Context, base::CancelFunc> life_ctx_;
  TransferLife life_;  // last: stopped before the members its asks use
};

}  // namespace zuvi::engine::relay
