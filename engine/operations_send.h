// The send side of the operations table as sync dispatch drives it: registering a send with its
// targets, deriving its phase and outcome from the targets, and the outcome words.
//
// Thread safety: functions ending in Locked REQUIRE core.mu() held; OutcomeOf is pure.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/operations.h"
#include "engine/submission_types.h"

namespace zuvi::engine {

struct Core;
struct ContentObj;

// Outcome values of a finished send.
namespace send_outcomes {
inline constexpr std::string_view kSuccess = "success";
inline constexpr std::string_view kSuperseded = "superseded";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kPartial = "partial";
}  // namespace send_outcomes

// The outcome of a send whose targets are all final: "success" when every target was sent (also
// with none), "superseded" when every one was superseded, "failed" when none was sent, else
// "partial"; empty while some target is not final.
std::string OutcomeOf(const std::vector<TargetStatus>& targets);

// Creates the send operation under request_id with the submission's hash (phase "queued") and
// appends every target in state "queued" (a "device" target's peer is its target ID); the event
// of the new operation covers them. An identical earlier request's operation comes back as is
// (existing set, nothing appended). Errors of NewOpLocked. REQUIRES: core.mu() held.
base::Result<NewOp> RegisterSendLocked(Core& core, std::string_view request_id, const Digest& hash,
                                       const std::vector<TargetStatus>& targets);

// Derives a send's phase from its targets ("completed" when all are final, also with none; else
// "queued" when all are queued; else "sending"; never "completed" while the entry is open), sets
// its outcome (cleared while open), stamps it and publishes "operations". Once completed, the
// content the entry held is handed back: the caller drops that reference with
// ContentStore::Unref after releasing mu (nullptr when there is none). REQUIRES: core.mu() held.
[[nodiscard]] std::shared_ptr<ContentObj> RefreshOpLocked(Core& core, OpEntry& entry);

}  // namespace zuvi::engine
