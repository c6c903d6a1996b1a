// The engine's audit trail: the engine's audit hooks (AuditRecorder, engine/audit_neighbour.h)
// written through the audit trail store (internal/audit). Each hook turns what the engine reports
// into trace, step, attempt and target records and queues them; the store writes them on its own
// writer task, so a hook never blocks and never fails. The queries, the clear, the retention
// change and the export read and manage the same store.
//
//   AuditOptions o;                        // store defaults
//   opts.open_audit = NewTrailOpener(o, clock);  // the engine opens it under its data directory
//
// Generations: every unit of engine work reads Generation() when it begins and passes it back; a
// reference built under a generation that is no longer current comes out empty and the store drops
// operations of any other generation, so work that straddles a clear writes nothing.
//
// Thread safety: every method may be called from any thread at the same time; hooks take no lock
// of the engine. Ownership: the trail owns the store; the clock must outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "engine/audit_neighbour.h"
#include "internal/audit/audit.h"

namespace zuvi::engine::audittrail {

// How the engine's audit store is opened; zero or negative sizes take the store's defaults.
struct AuditOptions {
  bool disabled = false;  // no trail is opened
  int64_t max_queue_len = 0;
  int64_t max_event_meta_bytes = 0;
  int64_t max_steps_per_trace = 0;
  int64_t max_disk_bytes = 0;
  int64_t retention_ms = 0;
  // Run before each batch the store writes and before a clear; its error fails that write.
  std::function<base::Status(const base::Context&)> before_write;
};

class Trail final : public AuditRecorder {
 public:
  // Opens the store in dir; changed is told after trail writes, clears and retention changes.
  static base::Result<std::unique_ptr<Trail>> Open(const std::string& dir,
                                                   const AuditOptions& options,
                                                   std::function<void()> changed,
                                                   base::Clock& clock);
  ~Trail() override;

  uint64_t Generation() const override;
  base::Status Close() override;
  std::string TraceRef(uint64_t generation, std::string_view id,
                       std::string_view prefix) const override;
  void SetParentTrace(std::string_view trace_id, std::string_view parent_trace_id) override;

  // submissions (trail_submit.cpp)
  AuditIds StartSubmission(uint64_t generation, const ContentObj* c,
                           const SubmitRequest& req) override;
  std::string RecordProcessing(std::string_view trace_id, const ProcessingAudit& p) override;
  void RecordCommit(std::string_view trace_id, std::string_view history_id, bool stored,
                    const std::optional<Error>& commit_error,
                    std::string_view block_reason) override;
  void RecordSyncSkipped(const AuditIds& ids, std::string_view disposition,
                         const std::optional<Error>& sync_error, const SubmitRequest& req,
                         std::string_view reason) override;
  void RecordEnrichment(uint64_t generation, std::string_view history_id,
                        std::string_view plugin_id, int64_t duration_ms, bool failed) override;
  std::string RecordCaptureBlock(const CaptureBlockReport& r) override;
  std::string HistoryTrace(uint64_t generation, std::string_view history_id,
                           const ContentObj* c) override;

  // sends and receives (trail_sync.cpp)
  void RecordOpRegistered(const AuditIds& ids, std::string_view operation_id,
                          const SubmitRequest& req,
                          const std::vector<AuditTargetKey>& targets) override;
  std::string RecordTargetRoute(const TargetAudit& t) override;
  void RecordTargetProgress(const TargetAudit& t) override;
  void RecordTargetFinal(const TargetAudit& t) override;
  void RecordOpFinished(const AuditIds& ids, const Operation& op) override;
  std::string RecordReceive(const ReceiveAudit& r) override;
  void RecordReceiveRejected(const ReceiveRejectAudit& r) override;

  // use, actions, system events and history removal (trail_use.cpp)
  AuditIds BeginApply(const ApplyAuditStart& a) override;
  void FinishApply(const ApplyAuditFinish& a) override;
  void InvokeAction(ActionAuditRecord& audit, const ActionRun& run) override;
  void FinishAction(const ActionAuditFinish& a) override;
  void RecordSystem(uint64_t generation, const SystemAuditEvent& e) override;
  void HistoryRemoval(std::string_view trace_ref, std::string_view reason) override;
  void ExpiredHistory(uint64_t generation, const std::vector<std::string>& history_ids) override;

  // queries and management (trail_manage.cpp)
  bool Available() const override { return true; }
  base::Status Flush(const base::Context& ctx) override;
  std::pair<AuditListResult, base::Status> ListTraces(const base::Context& ctx,
                                                      const AuditListQuery& q) override;
  base::Result<std::optional<AuditTraceDetail>> GetTrace(const base::Context& ctx,
                                                         std::string_view trace_id) override;
  base::Result<AuditTraceDetail> Clear(const base::Context& ctx) override;
  base::Status SetRetention(const base::Context& ctx, int64_t days) override;
  base::Status Export(const base::Context& ctx, std::string_view format, base::Writer& w,
                      const AuditListQuery& q) override;

  // The store itself, for the performance tracker and tests.
  audit::Recorder& store() { return *rec_; }

 private:
  Trail(std::unique_ptr<audit::Recorder> rec, base::Clock& clock);
  int64_t Now() const { return clock_.Now(); }
  // A step at now on ref (nothing for an empty ref).
  void Step(std::string_view ref, audit::StepRecord s);
  void Update(std::string_view ref, const std::function<void(audit::TraceUpdate&)>& fill);
  // A new trace's id and its reference under generation g (empty once g is no longer current).
  struct NewRef {
    std::string trace_id;
    std::string ref;
  };
  NewRef NewTraceRef(int64_t g) const;
  // The peer-to-peer transport path to a device; no peer-session backend reports one yet.
  std::string PeerTransportPath(std::string_view backend_id, std::string_view peer_id) const;

  std::unique_ptr<audit::Recorder> rec_;
  base::Clock& clock_;
};

class PluginPerfTracker;  // plugin_perf.h

// The engine's open_audit option for these options: nullptr result when disabled. perf, when
// given, hands its samples to the trail once it is open; it must outlive the trail.
std::function<base::Result<std::unique_ptr<AuditRecorder>>(const std::string& data_dir,
                                                           std::function<void()> changed)>
NewTrailOpener(AuditOptions options, base::Clock& clock, PluginPerfTracker* perf = nullptr);

// What the hooks share (trail_vocab.cpp).
struct ContentSummary {
  std::string type;  // "text", "image", "files", "directory", "mixed", "unknown"; empty: no content
  int64_t size = -1;
  int64_t count = 0;
};
ContentSummary SummarizeContent(const ContentObj* c);
// The audit reason code of an engine error code.
std::string ReasonForCode(std::string_view code);
std::string ReasonForError(const std::optional<Error>& err);
// The audit reason code of a failed commit: a commit writes the local history only, so its
// unavailable is the history's storage failing (a damaged database, a blob that cannot be
// written), never a transport.
std::string CommitReasonForCode(std::string_view code);
// "restore", "history_send", "explicit" or "auto".
std::string TriggerOf(const SubmitRequest& req);

// The records the hooks build (trail_records.cpp). A step's at_ms of 0 is stamped when it is
// written; a trace's at_ms of 0 leaves its times to the store.
audit::StepRecord NewStep(std::string_view stage, std::string_view type, std::string_view status,
                          int64_t at_ms = 0, std::string_view reason = {});
// The step that ends a trace the engine stopped: "end.terminated", blocked for reason.
audit::StepRecord TerminatedStep(std::string_view reason, int64_t at_ms);
// A trace of kind "copy" with its origin and entry type, created and updated at at_ms.
audit::TraceSummary NewTrace(int64_t generation, std::string trace_id, std::string_view origin,
                             std::string_view entry_type, int64_t at_ms);
void SetContent(audit::TraceSummary& t, const ContentSummary& s);
void SetContent(audit::StepMeta& m, const ContentSummary& s);

}  // namespace zuvi::engine::audittrail
