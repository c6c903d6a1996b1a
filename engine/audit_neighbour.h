// The engine's audit hooks: what the engine records in the local audit trail as content travels
// through it (submissions, processing, commits, skipped and finished sends, applies, history
// removals and system events). The engine calls these unconditionally; the recorder decides what
// a call means under its current generation. The null recorder (no audit trail: always so in
// migration mode) has generation 0, records nothing and gives empty IDs and references.
//
// Thread safety: implementations accept calls from any thread and never block on disk; the
// engine never calls them with the engine, history or content store lock held.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "engine/core/audit_ids.h"
#include "engine/core/error.h"
#include "engine/core/sync_results.h"
#include "engine/observe/apply_audit.h"
#include "engine/submit/run_records.h"
#include "engine/submit/submission_types.h"
#include "internal/audit/records.h"
#include "sourceapp/json_fields.h"
#include "sourceapp/sourceapp.h"

namespace zuvi::engine {

struct ContentObj;  // content_store.h

// The public audit model: the trail's read records, whose JSON the local API serves.
using AuditTraceSummary = audit::TraceSummary;
using AuditTraceDetail = audit::TraceDetail;
using AuditAvailability = audit::Availability;
using AuditListResult = audit::ListResult;

// One system event: a trace of its own with one "system" step.
struct SystemAuditEvent {
  std::string kind;      // "channel.added", "trust.device_trusted", "history.cleanup", ...
  std::string actor_id;  // the channel or device, or empty
  std::string reason;    // may be empty
  // Step metadata; empty texts and absent counts are left out.
  std::string target_id;
  std::string target_kind;
  std::string backend_id;
  std::string binding_id;
  std::optional<int64_t> target_count;
  std::optional<int64_t> removed_count;
};

// The key of one send target as the sync backends name it.
struct AuditTargetKey {
  std::string backend;
  std::string kind;  // "device", "group", "repository", ...
  std::string id;
  bool provider_owned_id = false;  // the ID is the provider's, not a device or channel
};

// One target's route, progress or final state, for the send's attempt.
struct TargetAudit {
  AuditIds ids;
  std::string operation_id;
  AuditTargetKey key;
  std::string route;            // "p2p", "relay", "hybrid", "lan_direct" or empty
  std::string receipt_stage;    // progress and final reports
  std::string remembered_path;  // final reports: the transport path the route report gave
  const TargetStatus* status = nullptr;  // final reports; lives for the call
};

// Where one path of an incoming transfer went.
struct ReceivePathAudit {
  std::optional<int64_t> chunks;
  int64_t bytes = 0;
  std::optional<int64_t> duration_ms;
  std::string transport_path;
};

// How an incoming item travelled.
struct ReceiveTransferAudit {
  std::string route;  // "lan_direct", "p2p", "relay" or "hybrid"
  std::string delivery_mode;
  std::optional<ReceivePathAudit> p2p;
  std::optional<ReceivePathAudit> relay;
};

// An admitted incoming item after processing and commit.
struct ReceiveAudit {
  uint64_t generation = 0;  // read when the receive was admitted
  bool ephemeral = false;   // a transfer that does not stay in the received list
  std::string channel;      // the external channel, or empty
  std::string source;       // the sending device, or empty
  std::optional<sourceapp::Application> source_app;
  std::string backend;
  int64_t started_ms = 0;
  std::optional<ReceiveTransferAudit> transfer;
  const ContentObj* c = nullptr;  // lives for the call; may be null
  ProcessingAudit processing;
  std::string history_id;  // the item the content became, or empty
  std::optional<Error> commit_error;
};

// An incoming item a backend refused for its size.
struct ReceiveRejectAudit {
  std::string peer_id;
  std::string backend;
  std::string content_type;
  int64_t size_bytes = 0;
  int64_t file_count = 0;
  std::string reason;  // "size_limit"
};

// A capture the host refused, as the host reports it.
struct CaptureBlockReport {
  std::optional<sourceapp::Application> source_application;
  std::string os_marker;
  std::string reason_code;
  int64_t at_ms = 0;
};

// A trace filter of the audit queries; empty or zero fields do not filter.
struct AuditListQuery {
  int64_t since_ms = 0;
  int64_t until_ms = 0;
  std::string kind;
  std::string trace_id;
  std::string history_id;
  std::string origin;
  std::string content_type;
  std::string target_id;
  std::string impact;
  std::string reason_code;
  std::string search;
  std::string cursor;
  int64_t limit = 0;  // 1 to 200; 0 or less: 50
};

class AuditRecorder {
 public:
  virtual ~AuditRecorder() = default;

  // The current generation; 0 without a recorder.
  virtual uint64_t Generation() const = 0;
  // Stops the writer (waiting at most 3 s) and closes the segment store.
  virtual base::Status Close() = 0;

  // prefix + generation + ":" + the ID made safe (at most 128 characters); empty when generation
  // is 0 or not the current one, or id is empty.
  virtual std::string TraceRef(uint64_t generation, std::string_view id,
                               std::string_view prefix) const = 0;
  // Sets a trace's parent (restored-history sends and action commits); queued, never blocks.
  // Does nothing for an empty trace ID.
  virtual void SetParentTrace(std::string_view trace_id, std::string_view parent_trace_id) = 0;

  // ---- submissions ----
  // The trace and a new attempt for a submission admitted under `generation`; empty when the
  // generation is no longer current. c may be null (history sends pass the item's content).
  virtual AuditIds StartSubmission(uint64_t generation, const ContentObj* c,
                                   const SubmitRequest& req) = 0;
  // One step per processor and the trace's status; gives the reason code of the first processor
  // that blocked storing or syncing ("policy_blocked" when it gave none), else empty.
  virtual std::string RecordProcessing(std::string_view trace_id, const ProcessingAudit& p) = 0;
  virtual void RecordCommit(std::string_view trace_id, std::string_view history_id, bool stored,
                            const std::optional<Error>& commit_error,
                            std::string_view block_reason) = 0;
  // No send operation was started, and why.
  virtual void RecordSyncSkipped(const AuditIds& ids, std::string_view disposition,
                                 const std::optional<Error>& sync_error, const SubmitRequest& req,
                                 std::string_view reason) = 0;
  // The end of a send: the attempt's disposition and the trace's sync outcome.
  virtual void RecordOpFinished(const AuditIds& ids, const Operation& op) = 0;
  virtual void FinishAction(const ActionAuditFinish& a) = 0;

  // ---- applies ----
  // The trace and "use_" step of an apply; empty without a recorder.
  virtual AuditIds BeginApply(const ApplyAuditStart& a) = 0;
  virtual void FinishApply(const ApplyAuditFinish& a) = 0;

  // ---- history ----
  // The reference of a history item's trace; empty with generation 0 or an empty ID. c may be
  // null.
  virtual std::string HistoryTrace(uint64_t generation, std::string_view history_id,
                                   const ContentObj* c) = 0;
  // Ends the trace behind trace_ref ("history_retention": expired, else deleted).
  virtual void HistoryRemoval(std::string_view trace_ref, std::string_view reason) = 0;
  // Ends the trace of every expired item and records one "history.cleanup" system trace.
  virtual void ExpiredHistory(uint64_t generation, const std::vector<std::string>& history_ids) = 0;
  // A system trace of e.kind with one step; nothing with generation 0.
  virtual void RecordSystem(uint64_t generation, const SystemAuditEvent& e) = 0;

  // The hooks below default to doing nothing, as the engine without an audit trail does.

  // ---- actions ----
  // The action's plugin is about to run on its source item: a new "use_" attempt on the action's
  // trace (audit.trace_id, set from the source item's trace once it was loaded).
  virtual void InvokeAction(ActionAuditRecord& /*audit*/, const ActionRun& /*run*/) {}

  // ---- enrichment ----
  virtual void RecordEnrichment(uint64_t /*generation*/, std::string_view /*history_id*/,
                                std::string_view /*plugin_id*/, int64_t /*duration_ms*/,
                                bool /*failed*/) {}

  // ---- sends (sync dispatch) ----
  // A backend registered targets for the send (the operation exists from the first one).
  virtual void RecordOpRegistered(const AuditIds& /*ids*/, std::string_view /*operation_id*/,
                                  const SubmitRequest& /*req*/,
                                  const std::vector<AuditTargetKey>& /*targets*/) {}
  // A target's route changed; gives the transport path to remember, or empty.
  virtual std::string RecordTargetRoute(const TargetAudit& /*t*/) { return {}; }
  // A target's receipt stage changed.
  virtual void RecordTargetProgress(const TargetAudit& /*t*/) {}
  // A target reached a final state (t.status set).
  virtual void RecordTargetFinal(const TargetAudit& /*t*/) {}

  // ---- receives ----
  // The trace reference of the received item, to continue when it is applied; empty when nothing
  // was recorded.
  virtual std::string RecordReceive(const ReceiveAudit& /*r*/) { return {}; }
  virtual void RecordReceiveRejected(const ReceiveRejectAudit& /*r*/) {}

  // ---- the host ----
  // A capture the host refused; the new trace's ID, empty without a trail.
  virtual std::string RecordCaptureBlock(const CaptureBlockReport& /*r*/) { return {}; }

  // ---- queries and management ----
  // Whether an audit trail is open; without one the calls below answer "unavailable".
  virtual bool Available() const { return false; }
  // Returns once everything queued so far is written.
  virtual base::Status Flush(const base::Context& /*ctx*/) { return {}; }
  // A page of traces; a failed query still carries the trail's health.
  virtual std::pair<AuditListResult, base::Status> ListTraces(const base::Context& ctx,
                                                              const AuditListQuery& q);
  virtual base::Result<std::optional<AuditTraceDetail>> GetTrace(const base::Context& /*ctx*/,
                                                                 std::string_view /*trace_id*/) {
    return std::optional<AuditTraceDetail>();
  }
  // Empties the trail under a new generation; gives the receipt trace.
  virtual base::Result<AuditTraceDetail> Clear(const base::Context& ctx);
  // days is 7, 30 or 90 (the caller checked).
  virtual base::Status SetRetention(const base::Context& ctx, int64_t days);
  // Writes the traces matching q as "jsonl" or "csv" (the caller checked the arguments).
  virtual base::Status Export(const base::Context& ctx, std::string_view format, base::Writer& w,
                              const AuditListQuery& q);
};

std::unique_ptr<AuditRecorder> NewNullAuditRecorder();

}  // namespace zuvi::engine

namespace zuvi::base::json {

template <>
struct Fields<engine::CaptureBlockReport> {
  using T = engine::CaptureBlockReport;
  static constexpr auto kList = FieldList{
      Field("source_application", &T::source_application, kOmitEmpty),
      Field("os_marker", &T::os_marker, kOmitEmpty),
      Field("reason_code", &T::reason_code, kOmitEmpty), Field("at_ms", &T::at_ms, kOmitEmpty)};
};

}  // namespace zuvi::base::json
