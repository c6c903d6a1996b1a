// The audit trail's side of an apply ticket: the use step its begin opens and the one step that
// ends it, however the ticket ends (a report, or ended early and reported later). The recorder is
// only ever called with no engine lock held, so each side notes what it knows under the engine
// lock and whoever completes the pair records it once the lock is released.
//
// Thread safety: the records are plain values; ApplyAuditState is guarded by the engine lock;
// *Locked functions REQUIRE it held, the others take it themselves and call the recorder without
// it. A recorder accepts calls from any thread and is never called with an engine lock held.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/ranked_mutex.h"
#include "engine/core/audit_ids.h"

namespace zuvi::engine {

struct ContentObj;

// What the recorder needs to pick the trace of an apply.
struct ApplyAuditStart {
  std::string held_trace_id;      // a received item's history trace, when it has one
  std::string own_trace_id;       // a received item's own trace
  uint64_t own_generation = 0;    // the generation own_trace_id belongs to
  std::string history_trace;      // the history item's trace reference, for history applies
  bool from_channel = false;      // a received item that came through a channel ("external")
  int64_t started_ms = 0;         // the ticket's start time
  const ContentObj* c = nullptr;  // the content applied; lives for the call, may be null
};

// How an apply ended, for the step that ends its use.
struct ApplyAuditFinish {
  AuditIds ids;            // the trace and use step chosen by BeginApply
  int64_t started_ms = 0;  // the ticket's start time
  int64_t now_ms = 0;
  bool dead = false;       // the ticket was ended early
  std::string outcome;     // apply_outcomes
  std::string error_code;  // the host's code, may be empty
};

// The audit recorder as an apply uses it (the engine's recorder, engine/audit_neighbour.h).
class ApplyAuditRecorder {
 public:
  virtual ~ApplyAuditRecorder() = default;
  // The recorder's current generation; 0 without a recorder.
  virtual uint64_t AuditGeneration() = 0;
  // The reference of a history item's trace; empty with generation 0 or an empty ID. c may be
  // null.
  virtual std::string HistoryTrace(uint64_t generation, std::string_view history_id,
                                   const ContentObj* c) = 0;
  // The trace and "use_" step of an apply; empty without a recorder.
  virtual AuditIds BeginApply(const ApplyAuditStart& a) = 0;
  virtual void FinishApply(const ApplyAuditFinish& a) = 0;
};

struct ApplyAuditState {
  AuditIds ids;        // the trace and use step the recorder chose (auditTraceID/auditAttemptID)
  bool begun = false;  // the recorder answered the begin (ids may be empty: nothing recorded)
  std::optional<ApplyAuditFinish> finish;  // how the ticket ended, noted once
  bool recorded = false;                   // the finish went to the recorder (or was dropped)
};

// What the begin asks the recorder, with the history items whose traces it resolves first.
struct ApplyAuditBegin {
  ApplyAuditStart start;
  std::string held_history_id;  // a received item committed to history, or empty
  std::string history_id;       // the item of a history apply, or empty
  std::shared_ptr<ContentObj> c;
};

// Notes how the ticket ended unless an earlier end was noted (ending early comes first and then
// stands). REQUIRES: engine lock held.
void NoteApplyAuditFinishLocked(ApplyAuditState& a, int64_t started_ms, int64_t now_ms, bool dead,
                                std::string_view outcome, std::string_view code);
// The finish to record, once both sides are known and the begin chose a trace; nullopt
// otherwise. REQUIRES: engine lock held.
std::optional<ApplyAuditFinish> TakeApplyAuditFinishLocked(ApplyAuditState& a);
// Opens the use step (resolving the history traces first), stores the IDs and, when the ticket
// ended meanwhile, records its end too. Call with no lock held.
void BeginApplyAudit(ApplyAuditRecorder& audit, base::RankedMutex& engine_mu, ApplyAuditState& a,
                     ApplyAuditBegin begin);
// Hands a taken finish to the recorder; nothing for nullopt. Call with no lock held.
void RecordApplyAuditFinish(ApplyAuditRecorder& audit,
                            const std::optional<ApplyAuditFinish>& finish);

}  // namespace zuvi::engine
