// Per-target sync state of history items: how far the delivery of an item got, per backend and per
// target, merged from every send of the item and summarised into the item's overall state.
//
// Thread safety: the pure functions are reentrant. RecordSync takes the sync lock, then the
// history lock, then (after releasing the history lock) the engine lock; call it with none of them
// held.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/core.h"
#include "engine/core/error.h"
#include "engine/submit/operations.h"
#include "engine/submit/submission_types.h"

namespace zuvi::store {
struct TargetSync;
struct BackendSync;
}  // namespace zuvi::store

namespace zuvi::engine {

// HistorySyncState values.
namespace sync_states {
inline constexpr std::string_view kNotRequested = "not_requested";
inline constexpr std::string_view kPending = "pending";
inline constexpr std::string_view kSent = "sent";
inline constexpr std::string_view kPartial = "partial";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kInterrupted = "interrupted";
}  // namespace sync_states

// (backend ID, target kind, target ID).
using TargetSyncKey = std::tuple<std::string, std::string, std::string>;

struct BackendSummary {
  std::string state;  // HistorySyncState
  std::string disposition;
  std::string error_code;
  bool operator==(const BackendSummary&) const = default;
};

// Whether a target state is final ("sent", "discarded", "failed", "superseded", "interrupted").
bool TargetFinished(std::string_view state);

// The status completed (target ID from the peer when empty, kind "device" when only a peer is
// known, peer from the target ID for "device") with its key; nullopt when it names no backend or
// no target.
std::optional<std::pair<TargetSyncKey, TargetStatus>> NormalizeTargetSync(
    const TargetStatus& status);
// The stored rows of the valid statuses, stamped now_ms; a later status of an earlier key
// replaces the earlier row in its place.
std::vector<store::TargetSync> ToStoreTargetSyncs(const std::vector<TargetStatus>& statuses,
                                                  int64_t now_ms);
// The stored rows as statuses, each replaced in place by a given status of its key; other given
// statuses appended in order. Without stored rows the given statuses unchanged.
std::vector<TargetStatus> MergeTargetStatuses(const std::vector<store::TargetSync>& stored,
                                              const std::vector<TargetStatus>& given);
// The given results followed by one per stored backend none of them names. Without stored rows
// the given results unchanged.
std::vector<BackendSubmissionResult> MergeBackendResults(
    const std::optional<std::map<std::string, store::BackendSync>>& stored,
    const std::vector<BackendSubmissionResult>& given);
// The overall state and one summary per backend ID.
std::pair<std::string, std::map<std::string, BackendSummary>> Summarize(
    const std::vector<BackendSubmissionResult>& results, const std::vector<TargetStatus>& statuses);

// Links a committed (or re-sent) item to the send operation that carries it: the operation names
// the item (an "operations" change when that is new), and the item records the results with the
// operation's current target statuses (none when the operation is unknown). Holds the sync lock
// throughout and takes the engine lock briefly under it, so that a completion reported meanwhile
// is recorded after this link; call with no engine, sync or history lock held.
void LinkHistory(Core& core, std::string_view history_id, std::string_view operation_id,
                 const std::vector<BackendSubmissionResult>& results);

// Records a send's results and target statuses on the item, merged with what it holds, and
// publishes its change. Nothing happens unless some result was "queued" or "failed"; a store
// failure is dropped (the item keeps its previous state and nothing is published).
void RecordSync(Core& core, std::string_view history_id,
                const std::vector<BackendSubmissionResult>& results,
                const std::vector<TargetStatus>& statuses);

}  // namespace zuvi::engine
