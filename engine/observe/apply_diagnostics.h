// The one diagnostic (and one trace end) of an apply ticket, however the ticket ends: reported by
// the host, ended early by a new baseline, a stop, a suspension or a settings change.
//
// Thread safety: *Locked functions REQUIRE the engine lock held; the others take it themselves
// and call the hooks with no lock held.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/ranked_mutex.h"
#include "engine/core/hooks.h"

namespace zuvi::engine {

// The parts of an apply ticket the diagnostics read and write; guarded by the engine lock.
struct ApplyDiagnosticState {
  int64_t started_ns = 0;  // monotonic
  int64_t ended_ns = 0;    // monotonic; 0 while the ticket lives
  std::string kind;        // the apply content kind
  bool dead = false;       // ended early
  bool diagnostic_recorded = false;
  TraceEnd trace_end;  // empty until attached
};

struct ApplyDiagnosticClaim {
  std::optional<DiagnosticRecord> record;
  TraceEnd trace_end;
};

// Claims the ticket's diagnostic once: later claims get nothing. The duration runs to the moment
// the ticket ended (now when it has not). REQUIRES: engine lock held.
ApplyDiagnosticClaim ClaimApplyDiagnosticLocked(ApplyDiagnosticState& ticket,
                                                std::string_view result, std::string_view code,
                                                int64_t now_ns);

// Gives the ticket its span's end; when the diagnostic was already claimed (the ticket ended in
// the meantime), ends the span at once as cancelled instead.
void AttachApplyTrace(base::RankedMutex& engine_mu, ApplyDiagnosticState& ticket,
                      std::string_view content_kind, TraceEnd end);

// Ends the claimed span with the record's result, code and content kind, then hands the record to
// the diagnostics hook; nothing when nothing was claimed. Call with no lock held.
void DeliverApplyDiagnostic(const base::Context& ctx, const Hooks& hooks,
                            ApplyDiagnosticClaim& claim);

// For a ticket that exists and is dead: claims its diagnostic as cancelled, ends its span and hands
// the record to the diagnostics hook. ticket may be null (no live ticket).
void EmitCancelledApply(const base::Context& ctx, base::RankedMutex& engine_mu,
                        ApplyDiagnosticState* ticket, const Hooks& hooks, base::Clock& clock);

}  // namespace zuvi::engine
