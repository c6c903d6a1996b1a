// The submission registry: admits a submission under the caller's RequestID, answers repeated
// requests with the same entry (a different request with the same ID is a conflict), has each
// admitted submission run on a task of its own (SubmitNeighbours::StartRun), lets callers wait for,
// query and cancel it, and forgets finished entries after the submission TTL.
//
// Thread safety: the registry and every entry field are guarded by the engine lock `mu`
// (EventHub's, rank 50 lock_rank::kEngine), which it shares with the operations table: a request
// ID is checked against both under one lock. Methods ending in Locked REQUIRE mu held; the others
// take it themselves and must be called without it. Waiters hold no lock; a finished entry no
// longer changes, so it is read without the lock once its done signal is raised. Lock order: mu
// before the content store lock (admission takes a content reference under both).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/ranked_mutex.h"
#include "base/sync.h"
#include "engine/core/settings.h"
#include "engine/submit/submission_types.h"

namespace zuvi::engine {

struct ContentObj;
class ContentStore;
class OperationTable;
class SubmitGate;
class SubmitNeighbours;

// One registered submission.
struct SubmissionEntry {
  // ---- fixed at admission ----
  int64_t started_ms = 0;
  uint64_t audit_gen = 0;
  Digest hash{};
  std::string origin;
  // Cancels the submission's context (unbinding callers' contexts first). Empty for an entry built
  // for a replay from the operations table. Callable under mu.
  std::function<void()> cancel;
  // Raised exactly once, when the entry finishes.
  std::shared_ptr<base::Event> done = std::make_shared<base::Event>();

  // ---- guarded by mu; the outcome is written once by the run ----
  std::string stage;
  std::string item;
  std::string history;
  std::string id;  // the send operation dispatch started, if any
  std::string disp;
  std::vector<BackendSubmissionResult> results;
  std::optional<Error> sync_err;
  std::optional<ActionEffect> effect;  // an action that produced an effect instead of content
  std::optional<base::Error> err;
  bool finished = false;
  int64_t finished_ms = 0;
  // The ends of callers' contexts bound to cancel this submission.
  std::vector<base::CallbackHandle> bindings;
};

// The 32-byte idempotency hash of a request (its lists already normalised).
Digest SubmissionHash(const SubmitRequest& req);

// A cancellable child of base whose end also follows caller's (when caller can end), and its cancel
// function, which unbinds the caller first. Safe to call with or without mu held.
std::pair<base::Context, std::function<void()>> SubmissionContext(const base::Context& base,
                                                                  const base::Context& caller);

// The result record of an entry for request_id. REQUIRES: mu held or the entry finished.
SubmissionResult ResultOf(const SubmissionEntry& entry, std::string_view request_id);
// The single error of callers that want one (the submission's failure, or no_targets /
// sync_disabled / the sync error by disposition), or nullopt. REQUIRES: the entry finished.
std::optional<base::Error> LegacyErr(const SubmissionEntry& entry);

// Waits (no lock held) for the entry or the caller's context. On completion: the operation ID and
// the legacy error.
base::Result<std::pair<std::string, std::optional<base::Error>>> WaitSubmission(
    const base::Context& ctx, const SubmissionEntry& entry);
// Waits, then the result for request_id; when the result carries an error, the call fails with a
// copy of it and *result still holds the record. On the context's end: its error and an empty
// record.
base::Status WaitSubmissionResult(const base::Context& ctx, std::string_view request_id,
                                  const SubmissionEntry& entry, SubmissionResult* result);

class SubmissionRegistry {
 public:
  // Every reference must outlive the registry; mu is the engine lock.
  SubmissionRegistry(base::RankedMutex& mu, base::Clock& clock, std::string instance_id,
                     const ResourcePolicy& res, ContentStore& content, OperationTable& ops,
                     SubmitGate& gate, SubmitNeighbours& nb);
  SubmissionRegistry(const SubmissionRegistry&) = delete;
  SubmissionRegistry& operator=(const SubmissionRegistry&) = delete;

  // The registered entry for request_id when hash matches, a finished entry built from a send
  // operation still in the operations table, or nullptr for a new request. conflict "this
  // RequestID was used for a different request". REQUIRES: mu held.
  base::Result<std::shared_ptr<SubmissionEntry>> FindSubmissionLocked(std::string_view request_id,
                                                                      std::string_view history_id,
                                                                      int64_t now_ms,
                                                                      const Digest& hash);
  // Whether one more entry fits (evicting the finished entry that finished first if needed).
  // REQUIRES: mu held.
  bool MakeRoomLocked();
  // Cancels and removes finished entries SubmissionTTL or more past their finish.
  // REQUIRES: mu held.
  void PruneLocked(int64_t now_ms);
  // The registered entry for request_id as it stands (no pruning), or nullptr. REQUIRES: mu held.
  std::shared_ptr<SubmissionEntry> FindLocked(std::string_view request_id) const;
  // Registers entry under request_id, replacing any entry there (admission's last step).
  // REQUIRES: mu held.
  void AddLocked(const std::string& request_id, std::shared_ptr<SubmissionEntry> entry);
  // The number of registered entries. REQUIRES: mu held.
  size_t SizeLocked() const { return entries_.size(); }

  // Sets the entry's stage under mu. Call without mu held.
  void SetStage(SubmissionEntry& entry, std::string_view stage);

  // Admits req: the existing entry of an identical request, or a new entry whose run has started.
  // ctx is the caller's context when the caller asked to cancel with it, else one that never ends.
  // Errors: invalid_argument "RequestID is required"; conflict; the context's end; invalid_state
  // "the engine is not running"; suspended "the host suspended networking"; not_found "no such
  // lease"; resource_expired "the lease is no longer valid"; resource_exhausted "too many
  // submissions in progress". A failed admission registers nothing and holds no reference.
  // REQUIRES: mu held.
  base::Result<std::shared_ptr<SubmissionEntry>> StartSubmissionLocked(const base::Context& ctx,
                                                                       SubmitRequest req);

  // The explicit submission path of sync dispatch: admits with a context that never ends and
  // waits on ctx. Gives the operation ID and the legacy error.
  base::Result<std::pair<std::string, std::optional<base::Error>>> Submit(const base::Context& ctx,
                                                                          SubmitRequest req);

  // The action path of the pipeline layer: admits `run` under request_id with a context that never
  // ends but carries ctx's trace (bound to ctx's end only with cancel_on_ctx), waits on ctx, and
  // writes the result with a copy of the effect of an action that produced one. Fails with the
  // admission refusal (empty result), ctx's end (empty result; the run goes on), or the
  // submission's failure (the result is still written, without effect).
  base::Status SubmitAction(const base::Context& ctx, std::shared_ptr<const ActionRun> run,
                            std::string_view request_id, bool cancel_on_ctx, ActionResult* out);

  // The public query and cancel; both skip the call gate but refuse a closing engine. The query
  // refuses a malformed ID; the cancel looks the ID up as given and succeeds for a finished entry
  // too.
  base::Result<SubmissionResult> GetSubmission(const base::Context& ctx,
                                               std::string_view request_id);
  base::Status CancelSubmission(const base::Context& ctx, std::string_view request_id);

 private:
  base::RankedMutex& mu_;
  base::Clock& clock_;
  const std::string instance_id_;
  const ResourcePolicy& res_;
  ContentStore& content_;
  OperationTable& ops_;
  SubmitGate& gate_;
  SubmitNeighbours& nb_;

  // ---- guarded by mu ----
  std::map<std::string, std::shared_ptr<SubmissionEntry>, std::less<>> entries_;
};

// True for an ID a caller may use: not empty and not one of the engine's own "obs:" / "recv:".
bool ValidCallerRequestID(std::string_view request_id);

}  // namespace zuvi::engine
