// The operations table: long-running requests (sends, pairings, incoming transfers) that a client
// follows after the call that started them returned. Every change is announced as an "operations"
// event naming the operation; finished operations stay for the operation TTL and are then pruned,
// and the table holds at most MaxOperations entries. The send side (registering a send with its
// targets, its phase and outcome, its end) is driven by sync dispatch.
//
// Thread safety: the table is guarded by the engine lock `mu` (EventHub's), which it shares with
// the submission registry and the rest of the engine's state, so that an "operations" event is
// published under the same lock as the change it announces. Methods ending in Locked REQUIRE mu
// held; the others take it themselves and must be called without it. A receive's discard function
// runs after mu is released; its guard function runs under mu and must not take it. Lock order:
// rank 50 (lock_rank::kEngine), after the sync-state and history locks, before the content store.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/ranked_mutex.h"
#include "engine/core/error.h"
#include "engine/core/settings.h"
#include "engine/core/sync_results.h"
#include "engine/submit/submission_types.h"

namespace zuvi::engine {

struct ContentObj;
class Hooks;
class SubmitGate;
class SubmitNeighbours;
class SubmissionRegistry;

namespace operation_kinds {
inline constexpr std::string_view kSend = "send";
inline constexpr std::string_view kPairing = "pairing";
inline constexpr std::string_view kReceive = "receive";
}  // namespace operation_kinds

namespace operation_phases {
inline constexpr std::string_view kQueued = "queued";
inline constexpr std::string_view kSending = "sending";
inline constexpr std::string_view kCompleted = "completed";
inline constexpr std::string_view kResolving = "resolving";
inline constexpr std::string_view kConnecting = "connecting";
inline constexpr std::string_view kSucceeded = "succeeded";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kReceiving = "receiving";
}  // namespace operation_phases

namespace receive_states {
inline constexpr std::string_view kReceiving = "receiving";
inline constexpr std::string_view kCommitted = "committed";
inline constexpr std::string_view kDiscarded = "discarded";
inline constexpr std::string_view kFailed = "failed";
}  // namespace receive_states

// The table's record of one operation (not serialised).
struct OpEntry {
  Operation op;
  Digest hash{};  // identifies the request behind a send or pairing
  // Asks the running receive to give up; false once its delivery was committed. Runs under mu.
  std::function<bool()> mark_receive_discard;
  // Undoes an incoming transfer after a discard. Runs without any engine lock.
  std::function<void()> discard_receive;
  std::optional<int64_t> last_progress_event_ms;

  // ---- send operations: set by sync dispatch, read by the send's completion (op_finished.h) ----
  std::function<void()> cancel;         // cancels the send's work; taken once by OpFinished
  std::shared_ptr<ContentObj> content;  // the reference held until the send completes
  bool open = false;                    // more targets may still be registered
  std::string history;                  // the item the send carries (HistorySyncState::Link)
  std::vector<BackendSubmissionResult> results;
  bool manual = false;       // a send the user asked for: "manual_send_completed" at its end
  std::string content_kind;  // the diagnostic content kind of what is sent
  std::string trace_id;      // the audit trace and attempt of the submission
  std::string attempt_id;
  // Once-only marks: the item's final sync state, the audit hand-off, the product event.
  bool sync_recorded = false;
  bool audit_recorded = false;
  bool product_recorded = false;
  // The transport path ("direct", "derp", "peer_relay") the audit trail gave for a target's route,
  // kept for that target's final record; keyed by backend, kind and ID joined with '\n'.
  std::map<std::string, std::string, std::less<>> transport_paths;
  // The targets whose IDs belong to their provider (not a device or channel of this engine), in
  // the same keying, for records made without the backend's key (a closed backend's targets).
  std::set<std::string, std::less<>> provider_owned;
};

struct NewOp {
  std::shared_ptr<OpEntry> entry;  // lives in the table; read and change it only under mu
  bool existing = false;           // an identical earlier request's operation was returned
};

// Outcome values of a finished send.
namespace send_outcomes {
inline constexpr std::string_view kSuccess = "success";
inline constexpr std::string_view kSuperseded = "superseded";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kPartial = "partial";
}  // namespace send_outcomes

class OperationTable {
 public:
  // Every reference must outlive the table; mu is the engine lock. Attach the submission registry
  // before the first call.
  OperationTable(base::RankedMutex& mu, base::Clock& clock, std::string instance_id,
                 const ResourcePolicy& res, const Hooks& hooks, SubmitGate& gate,
                 SubmitNeighbours& nb);
  OperationTable(const OperationTable&) = delete;
  OperationTable& operator=(const OperationTable&) = delete;

  // The registry whose request IDs a new operation must not take over (NewOpLocked).
  void AttachSubmissions(SubmissionRegistry& submissions) { submissions_ = &submissions; }

  // A send or pairing operation under request_id in its first phase, or the existing one of an
  // identical request (no event). conflict "this RequestID was used for a different request";
  // resource_exhausted "too many operations in progress" (retryable). Publishes "operations".
  // REQUIRES: mu held.
  base::Result<NewOp> NewOpLocked(std::string_view kind, std::string_view request_id,
                                  std::string_view phase, const Digest& hash);
  // Applies change to the operation under mu, stamps it and publishes "operations"; an unknown ID
  // is ignored. change must not take mu.
  void UpdateOp(std::string_view id, const std::function<void(Operation&)>& change);

  // A tracked incoming transfer in phase "receiving" with a copy of rec; empty when the table has
  // no room (the transfer then runs untracked and the calls below ignore the empty ID).
  std::string StartReceiveOp(std::function<void()> discard, ReceiveOperation rec);
  // Forward-only progress, capped at a positive total; events throttled to one per 200 ms unless
  // the total was reached.
  void UpdateReceiveProgress(std::string_view id, int64_t bytes, int64_t part_index);
  // Ends a receive once (a discard that came first wins). err may be null.
  void FinishReceiveOp(std::string_view id, std::string_view state, const base::Error* err);
  // Registers the running receive's discard guard; calls it at once under mu when a discard
  // already happened.
  void ReceiveDiscardGuard(std::string_view id, std::function<bool()> guard);

  // The public discard of an incoming transfer (entry guard first). Errors: conflict "receive
  // operation already finished" / "delivery already committed"; invalid_argument "operation is
  // not a receive transfer"; not_found "no such operation (it may have expired)";
  // resource_expired "the operation belongs to an earlier instance".
  base::Status DiscardReceive(const base::Context& ctx, std::string_view id);
  // A copy of one operation after pruning, with DiscardReceive's not_found / resource_expired
  // answers for an ID not in the table. REQUIRES: mu held.
  base::Result<Operation> GetOperationLocked(std::string_view id);
  // Every operation after pruning, newest first. REQUIRES: mu held.
  std::vector<Operation> ListOperationsLocked();

  // Removes finished entries whose last update is more than the operation TTL ago.
  // REQUIRES: mu held.
  void PruneLocked();
  // Deep copies of every operation, oldest first (ties by ID), without pruning. REQUIRES: mu held.
  std::vector<Operation> OldestFirstLocked() const;
  // The entry of an operation, or nullptr. REQUIRES: mu held.
  std::shared_ptr<OpEntry> FindLocked(std::string_view id) const;
  // Links the send operation_id to the stored item history_id (with its backend results) and
  // returns the send's targets; a send that already completed is recorded final by the link, so
  // its completion records nothing more. Empty when there is no such operation. REQUIRES: mu held.
  std::vector<TargetStatus> LinkHistoryLocked(std::string_view operation_id,
                                              std::string_view history_id,
                                              const std::vector<BackendSubmissionResult>& results);
  // The send or pairing operation registered under request_id, or nullptr. REQUIRES: mu held.
  std::shared_ptr<OpEntry> FindRequestLocked(std::string_view request_id) const;
  // Calls fn for every entry in ID order. fn must not add or remove entries. REQUIRES: mu held.
  void ForEachLocked(const std::function<void(OpEntry&)>& fn);
  // The number of entries. REQUIRES: mu held.
  size_t SizeLocked() const { return by_id_.size(); }

  // ---- sends, as sync dispatch drives them ----

  // Creates the send operation under request_id with the submission's hash (phase "queued") and
  // appends every target in state "queued" (a "device" target's peer is its target ID); the event
  // of the new operation covers them. An identical earlier request's operation comes back as is
  // (existing set, nothing appended). Errors of NewOpLocked. REQUIRES: mu held.
  base::Result<NewOp> RegisterSendLocked(std::string_view request_id, const Digest& hash,
                                         const std::vector<TargetStatus>& targets);
  // Derives a send's phase from its targets ("completed" when all are final, also with none; else
  // "queued" when all are queued; else "sending"; never "completed" while the entry is open), sets
  // its outcome (cleared while open; see OutcomeOf), stamps it and publishes "operations". Once
  // completed, the content the entry held is handed back: the caller drops that reference with
  // ContentStore::Unref after releasing mu (nullptr when there is none). REQUIRES: mu held.
  [[nodiscard]] std::shared_ptr<ContentObj> RefreshOpLocked(OpEntry& entry);
  // The outcome of a send whose targets are all final: "success" when every target was sent (also
  // with none), "superseded" when every one was superseded, "failed" when none was sent, else
  // "partial"; empty while some target is not final.
  std::string OutcomeOf(const std::vector<TargetStatus>& targets);
  // The end of a send operation: once its phase is "completed", the item's final per-target sync
  // state is recorded, the operation is handed to the audit trail and a manual send's product
  // event is emitted, each at most once per operation however often the end is reported; then the
  // send's cancel function runs. Called by sync dispatch when a send's dispatch ends and when a
  // receipt finishes an operation; an unknown operation, or one not yet completed, is left alone.
  // Call with no engine, sync or history lock held: mu is taken only to read and mark the entry.
  void OpFinished(std::string_view operation_id);

 private:
  int64_t NowMs() const;
  void PublishLocked(const std::string& id);
  void RemoveEntry(const std::shared_ptr<OpEntry>& e);
  bool MakeRoomLocked();
  std::string NewOpID() const;
  base::Error MissingOpErr(std::string_view id) const;

  base::RankedMutex& mu_;
  base::Clock& clock_;
  const std::string instance_id_;
  const ResourcePolicy& res_;
  const Hooks& hooks_;
  SubmitGate& gate_;
  SubmitNeighbours& nb_;
  SubmissionRegistry* submissions_ = nullptr;  // fixed once attached

  // ---- guarded by mu ----
  std::map<std::string, std::shared_ptr<OpEntry>, std::less<>> by_id_;
  std::map<std::string, std::shared_ptr<OpEntry>, std::less<>> reqs_;  // sends and pairings only
};

}  // namespace zuvi::engine
