// The audit trail's side of an apply ticket: the use step its begin opens and the one step that
// ends it, however the ticket ends (a report, or ended early and reported later). The recorder is
// only ever called with no engine lock held, so each side notes what it knows under the engine
// lock and whoever completes the pair records it once the lock is released.
//
// Thread safety: ApplyAuditState is guarded by the engine lock; *Locked functions REQUIRE it held,
// the others take it themselves and call the recorder without it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/ranked_mutex.h"
#include "engine/audit_neighbour.h"

namespace zuvi::engine {

struct ContentObj;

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
void BeginApplyAudit(AuditRecorder& audit, base::RankedMutex& engine_mu, ApplyAuditState& a,
                     ApplyAuditBegin begin);
// Hands a taken finish to the recorder; nothing for nullopt. Call with no lock held.
void RecordApplyAuditFinish(AuditRecorder& audit, const std::optional<ApplyAuditFinish>& finish);

}  // namespace zuvi::engine
