// What the history's removals write to the audit trail: deletions, evictions for the storage
// budget, count and retention cleanup, and expiry. Each path collects what it removed under the
// history lock and records it here once every lock is released, with the audit generation it read
// before its store change (0: nothing is recorded).
//
// Thread safety: any thread; call with no engine, history, content store or cache lock held.
// HistoryAudit holds no lock of its own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuvi::engine {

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

// The audit recorder as the history's removals use it; the engine forwards to its recorder.
class HistoryAuditTrail {
 public:
  virtual ~HistoryAuditTrail() = default;
  // The recorder's current generation; 0 without a recorder.
  virtual uint64_t Generation() = 0;
  // The reference of the trace of id under generation, with prefix; empty when generation is 0 or
  // not the current one, or id is empty.
  virtual std::string TraceRef(uint64_t generation, std::string_view id,
                               std::string_view prefix) = 0;
  // The reference of a history item's trace; empty with generation 0 or an empty ID.
  virtual std::string HistoryTrace(uint64_t generation, std::string_view history_id) = 0;
  // Ends the trace behind trace_ref for reason (empty: deleted).
  virtual void HistoryRemoval(std::string_view trace_ref, std::string_view reason) = 0;
  // Ends the trace of every expired item and records one "history.cleanup" system trace.
  virtual void ExpiredHistory(uint64_t generation, const std::vector<std::string>& ids) = 0;
  // One system trace of kind with one step counting removed items for reason.
  virtual void RecordRemovedCount(uint64_t generation, std::string_view kind,
                                  std::string_view reason, int64_t removed) = 0;
};

class HistoryAudit {
 public:
  // trail must outlive the object.
  explicit HistoryAudit(HistoryAuditTrail& trail) : trail_(trail) {}
  HistoryAudit(const HistoryAudit&) = delete;
  HistoryAudit& operator=(const HistoryAudit&) = delete;

  // The generation a removal reads before it changes anything.
  uint64_t Generation() { return trail_.Generation(); }

  // Ends the trace of each item removed for `reason`, then records one "history.cleanup" system
  // trace counting them (nothing for an empty list).
  void Removals(uint64_t generation, std::span<const std::string> ids, std::string_view reason);
  // The removals of a cleanup call: per item by its reason, then one system trace per reason.
  void Cleanup(uint64_t generation, const CleanupRemovals& removals);
  // Items the expiry sweep deleted: each trace ends as expired and one system trace counts them.
  void Expired(uint64_t generation, const std::vector<std::string>& ids);
  // An item the user deleted: its trace ends as deleted, with no reason code.
  void Deleted(uint64_t generation, std::string_view id);

 private:
  void EndTraces(uint64_t generation, std::span<const std::string> ids, std::string_view reason);
  void CountRemoved(uint64_t generation, std::span<const std::string> ids, std::string_view reason);

  HistoryAuditTrail& trail_;
};

}  // namespace zuvi::engine
