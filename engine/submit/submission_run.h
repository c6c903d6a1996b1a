// The run of one admitted submission: the action of an action submission, history content for a
// send, the snapshot of a live folder, processing by the pipeline, storing the item, handing it to
// sync dispatch, then finishing the entry (waiters wake) and reporting the audit trail, spans,
// product events, the diagnostic record and the log.
//
// SubmissionRunner is built once in creation with the components a run uses; the registry starts
// each admitted submission through it (SubmitNeighbours::StartRun). What a run needs of the
// lifecycle and the settings goes through SubmissionRunGate, and the pipeline, sync dispatch, the
// plugin observers and the audit recorder through SubmissionRunNeighbours; the engine implements
// both in engine/submit_host.h.
//
// Thread safety: Start may be called from any thread, also under the engine lock; each run is a
// task of its own. A run takes the engine lock `mu` (rank 50) only briefly (the stage, the finish)
// and never across the action, processing, storage, dispatch or a neighbour's call; storage and
// dispatch run under the commit gate held shared. The gate's and neighbours' methods are called
// with no engine lock held.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/ranked_mutex.h"
#include "engine/core/audit_ids.h"
#include "engine/core/hooks.h"
#include "engine/core/settings.h"
#include "engine/submit/run_records.h"
#include "engine/submit/submission_types.h"

namespace zuvi::engine {

class ContentStore;
class DirectorySnapshots;
class HistoryContentLoader;
class HistorySyncState;
class HistoryWriter;
class SubmissionRegistry;
struct ContentObj;
struct PipelineOrigin;
struct ProcessedContent;
struct SubmissionEntry;

// What a run asks of the lifecycle and the settings.
class SubmissionRunGate {
 public:
  virtual ~SubmissionRunGate() = default;
  // Waits for the commit gate and holds it shared until the lock is released; a stopping engine
  // drains it.
  virtual std::shared_lock<std::shared_mutex> HoldCommitGate() = 0;
  // Ends the count of one operation in flight (the one the caller of Start counted).
  virtual void OperationDone() = 0;
  // The sync settings now.
  virtual SyncSettings CurrentSyncSettings() = 0;
};

// What a run calls of the subsystems around the engine: the content pipeline, sync dispatch, the
// plugin observers and the audit recorder, as engine/neighbours.h and engine/audit_neighbour.h
// describe each call.
class SubmissionRunNeighbours {
 public:
  virtual ~SubmissionRunNeighbours() = default;
  // ---- the content pipeline ----
  virtual base::Result<ActionOutput> ProduceAction(const base::Context& ctx, const ActionRun& run,
                                                   ActionAuditRecord& audit) = 0;
  virtual base::Result<PipelineVerdict> ProcessContent(const base::Context& ctx,
                                                       std::string_view event,
                                                       const PipelineOrigin& origin,
                                                       ProcessedContent& pc) = 0;
  virtual void EnqueueCommitEnrichment(uint64_t audit_generation, std::string_view history_id,
                                       std::string_view kind,
                                       const std::vector<std::string>& tags) = 0;
  virtual void PublishCue(std::string_view history_id, const ProcessedContent& pc) = 0;
  // ---- sync dispatch ----
  virtual base::Result<DispatchOutcome> DispatchProcessed(const base::Context& ctx,
                                                          const DispatchInput& in) = 0;
  // ---- the plugin observers ----
  virtual void NotifyObservers(std::string_view kind, const std::vector<std::string>& ids) = 0;
  // ---- the audit recorder ----
  virtual AuditIds StartSubmission(uint64_t generation, const ContentObj* c,
                                   const SubmitRequest& req) = 0;
  virtual std::string RecordProcessing(std::string_view trace_id, const ProcessingAudit& p) = 0;
  virtual void RecordCommit(std::string_view trace_id, std::string_view history_id, bool stored,
                            const std::optional<Error>& commit_error,
                            std::string_view block_reason) = 0;
  virtual void SetParentTrace(std::string_view trace_id, std::string_view parent_trace_id) = 0;
  virtual void RecordSyncSkipped(const AuditIds& ids, std::string_view disposition,
                                 const std::optional<Error>& sync_error, const SubmitRequest& req,
                                 std::string_view reason) = 0;
  virtual void FinishAction(const ActionAuditFinish& a) = 0;
};

class SubmissionRunner {
 public:
  // Every reference must outlive the runner and every run it started (a teardown waits for the
  // operations in flight, which count the runs). mu is the engine lock, which guards the
  // registry's entries.
  SubmissionRunner(base::RankedMutex& mu, base::Clock& clock, const Hooks& hooks,
                   ContentStore& content, HistoryContentLoader& history_content,
                   HistoryWriter& writer, HistorySyncState& sync_state,
                   DirectorySnapshots& snapshots, SubmissionRegistry& submissions,
                   SubmissionRunGate& gate, SubmissionRunNeighbours& nb)
      : mu_(mu),
        clock_(clock),
        hooks_(hooks),
        content_(content),
        history_content_(history_content),
        writer_(writer),
        sync_state_(sync_state),
        snapshots_(snapshots),
        submissions_(submissions),
        gate_(gate),
        nb_(nb) {}
  SubmissionRunner(const SubmissionRunner&) = delete;
  SubmissionRunner& operator=(const SubmissionRunner&) = delete;

  // Starts the run on a task of its own. The caller has counted it in the engine's operations in
  // flight (the run uncounts it last). content carries the reference admission took (nullptr for
  // a history send or an action); the run drops every reference it holds exactly once. ctx is the
  // submission's context.
  void Start(base::Context ctx, std::shared_ptr<SubmissionEntry> entry,
             std::shared_ptr<ContentObj> content, SubmitRequest req);

 private:
  friend class SubmissionRun;

  base::RankedMutex& mu_;
  base::Clock& clock_;
  const Hooks& hooks_;
  ContentStore& content_;
  HistoryContentLoader& history_content_;
  HistoryWriter& writer_;
  HistorySyncState& sync_state_;
  DirectorySnapshots& snapshots_;
  SubmissionRegistry& submissions_;
  SubmissionRunGate& gate_;
  SubmissionRunNeighbours& nb_;
};

}  // namespace zuvi::engine
