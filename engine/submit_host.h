// The engine's side of the submission and operation calls: the call gate, the lifecycle state and
// the "operations" change over its lifecycle and events (SubmitGate), and the audit recorder, the
// devices, the history's sync state and the submission run as their neighbours
// (SubmitNeighbours); and of the run of a submission: the commit gate, the operations in flight
// and the sync settings (SubmissionRunGate), and the pipeline, dispatch, plugin observers and
// audit recorder (SubmissionRunNeighbours). Creation builds one of each.
//
// Thread safety: as engine/submit/submit_gate.h and engine/submit/submission_run.h state for the
// interfaces.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/submit/submission_run.h"
#include "engine/submit/submit_gate.h"

namespace zuvi::engine {

struct Core;
class LifecycleController;

class EngineSubmitGate final : public SubmitGate {
 public:
  // core and life must outlive the gate's calls.
  EngineSubmitGate(Core& core, LifecycleController& life) : core_(core), life_(life) {}

  base::Result<CallGuard> Enter(const base::Context& ctx) override;
  bool Closing() override;
  SubmitRunState RunStateLocked() override;
  void AddOperation() override;
  void OperationDone() override;
  void OperationChangedLocked(std::string_view operation_id) override;

 private:
  Core& core_;
  LifecycleController& life_;
};

class EngineSubmitNeighbours final : public SubmitNeighbours {
 public:
  // core must outlive the neighbours' calls; the core's neighbours are set before the first one.
  explicit EngineSubmitNeighbours(Core& core) : core_(core) {}

  uint64_t AuditGeneration() override;
  void AuditOpFinished(std::string_view trace_id, std::string_view attempt_id,
                       const Operation& op) override;
  void RecordSync(std::string_view history_id, const std::vector<BackendSubmissionResult>& results,
                  const std::vector<TargetStatus>& targets) override;
  bool TargetFinished(std::string_view state) override;
  std::optional<std::string> DeviceTrust(std::string_view device_id) override;
  void StartRun(base::Context ctx, std::shared_ptr<SubmissionEntry> entry,
                std::shared_ptr<ContentObj> content, SubmitRequest req) override;

 private:
  Core& core_;
};

class EngineSubmissionRunGate final : public SubmissionRunGate {
 public:
  // core and life must outlive the gate's calls.
  EngineSubmissionRunGate(Core& core, LifecycleController& life) : core_(core), life_(life) {}

  std::shared_lock<std::shared_mutex> HoldCommitGate() override;
  void OperationDone() override;
  SyncSettings CurrentSyncSettings() override;

 private:
  Core& core_;
  LifecycleController& life_;
};

// Forwards to the core's neighbours at each call (creation may replace the audit recorder after
// the runner exists).
class EngineSubmissionRunNeighbours final : public SubmissionRunNeighbours {
 public:
  // core must outlive the neighbours' calls.
  explicit EngineSubmissionRunNeighbours(Core& core) : core_(core) {}

  base::Result<ActionOutput> ProduceAction(const base::Context& ctx, const ActionRun& run,
                                           ActionAuditRecord& audit) override;
  base::Result<PipelineVerdict> ProcessContent(const base::Context& ctx, std::string_view event,
                                               const PipelineOrigin& origin,
                                               ProcessedContent& pc) override;
  void EnqueueCommitEnrichment(uint64_t audit_generation, std::string_view history_id,
                               std::string_view kind,
                               const std::vector<std::string>& tags) override;
  void PublishCue(std::string_view history_id, const ProcessedContent& pc) override;
  base::Result<DispatchOutcome> DispatchProcessed(const base::Context& ctx,
                                                  const DispatchInput& in) override;
  void NotifyObservers(std::string_view kind, const std::vector<std::string>& ids) override;
  AuditIds StartSubmission(uint64_t generation, const ContentObj* c,
                           const SubmitRequest& req) override;
  std::string RecordProcessing(std::string_view trace_id, const ProcessingAudit& p) override;
  void RecordCommit(std::string_view trace_id, std::string_view history_id, bool stored,
                    const std::optional<Error>& commit_error,
                    std::string_view block_reason) override;
  void SetParentTrace(std::string_view trace_id, std::string_view parent_trace_id) override;
  void RecordSyncSkipped(const AuditIds& ids, std::string_view disposition,
                         const std::optional<Error>& sync_error, const SubmitRequest& req,
                         std::string_view reason) override;
  void FinishAction(const ActionAuditFinish& a) override;

 private:
  Core& core_;
};

}  // namespace zuvi::engine
