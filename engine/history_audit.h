// What the history's removals write to the audit trail: deletions, evictions for the storage
// budget, count and retention cleanup, and expiry. Each path collects what it removed under the
// history lock and records it here once every lock is released, with the audit generation it read
// before its store change (0: nothing is recorded).
//
// Thread safety: any thread; call with no engine, history, content store or cache lock held.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuvi::engine {

struct Core;

// The reason codes of history removals.
namespace removal_reasons {
inline constexpr std::string_view kRetention = "history_retention";
inline constexpr std::string_view kCountLimit = "history_count_limit";
inline constexpr std::string_view kStorageLimit = "history_storage_limit";
}  // namespace removal_reasons

// The system trace kind of every removal batch.
inline constexpr std::string_view kHistoryCleanupKind = "history.cleanup";

// What one cleanup call deleted. Candidates come oldest first and the retention cut-off is one
// point in time, so the items that went for retention are the leading ones.
struct CleanupRemovals {
  std::vector<std::string> ids;  // in deletion order
  size_t past_retention = 0;     // ids[0, past_retention) went for retention, the rest for count

  bool empty() const { return ids.empty(); }
};

// Ends the trace of each item removed for `reason`, then records one "history.cleanup" system
// trace counting them (nothing for an empty list).
void AuditHistoryRemovals(Core& core, uint64_t generation, std::span<const std::string> ids,
                          std::string_view reason);
// The removals of a cleanup call: per item by its reason, then one system trace per reason.
void AuditCleanup(Core& core, uint64_t generation, const CleanupRemovals& removals);
// Items the expiry sweep deleted: each trace ends as expired and one system trace counts them.
void AuditExpired(Core& core, uint64_t generation, const std::vector<std::string>& ids);
// An item the user deleted: its trace ends as deleted, with no reason code.
void AuditDeleted(Core& core, uint64_t generation, std::string_view id);

}  // namespace zuvi::engine
