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
#include <vector>

#include "base/error.h"
#include "engine/core/error.h"
#include "engine/submission_types.h"

namespace zuvi::engine {

struct ContentObj;  // content_store.h
struct Operation;   // operations.h

// The trace and attempt a submission or an apply is recorded under; both empty when nothing is
// recorded.
struct AuditIds {
  std::string trace_id;
  std::string attempt_id;
  bool empty() const { return trace_id.empty(); }
};

// What one processor did to an item, as processing reports it.
struct ProcessorAudit {
  std::string plugin_id;
  bool blocked_persist = false;
  bool blocked_sync = false;
  std::string reason_code;  // the processor's reason for a block; may be empty
  int64_t duration_ms = 0;
};

// What processing decided, for the trace's processing stage.
struct ProcessingAudit {
  const std::vector<ProcessorAudit>* processors = nullptr;  // may be null: none ran
  bool persist = true;
  bool sync = true;
  const std::vector<std::string>* tags = nullptr;  // may be null
  int64_t expire_after_ms = 0;
};

// What the recorder needs to pick the trace of an apply.
struct ApplyAuditStart {
  std::string held_trace_id;     // a received item's history trace, when it has one
  std::string own_trace_id;      // a received item's own trace
  uint64_t own_generation = 0;   // the generation own_trace_id belongs to
  std::string history_trace;     // the history item's trace reference, for history applies
  bool from_channel = false;     // a received item that came through a channel ("external")
  int64_t started_ms = 0;        // the ticket's start time
};

// How an apply ended, for the step that ends its use.
struct ApplyAuditFinish {
  AuditIds ids;              // the trace and use step chosen by BeginApply
  int64_t started_ms = 0;    // the ticket's start time
  int64_t now_ms = 0;
  bool dead = false;         // the ticket was ended early
  std::string outcome;       // apply_outcomes
  std::string error_code;    // the host's code, may be empty
};

// The outcome of an action run, for the action's trace.
struct ActionAuditFinish {
  std::string trace_id;        // the action's own trace
  std::string action_id;
  std::string source_history;  // the history item the action ran on
  std::string child_trace_id;  // the trace of the item the action's output became, or empty
  std::optional<Error> error;  // set when no history item came out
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
  // A system trace of `kind` with one step.
  virtual void RecordSystem(uint64_t generation, std::string_view kind, std::string_view text,
                            std::string_view reason, int64_t removed_count) = 0;
};

std::unique_ptr<AuditRecorder> NewNullAuditRecorder();

}  // namespace zuvi::engine
