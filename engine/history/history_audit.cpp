#include "engine/history/history_audit.h"

#include <algorithm>

namespace zuvi::engine {
namespace {

constexpr std::string_view kHistoryRefPrefix = "@history:";

}  // namespace

void HistoryAudit::EndTraces(uint64_t generation, std::span<const std::string> ids,
                             std::string_view reason) {
  for (const std::string& id : ids) {
    trail_.HistoryRemoval(trail_.TraceRef(generation, id, kHistoryRefPrefix), reason);
  }
}

void HistoryAudit::CountRemoved(uint64_t generation, std::span<const std::string> ids,
                                std::string_view reason) {
  if (ids.empty()) return;
  trail_.RecordRemovedCount(generation, kHistoryCleanupKind, reason,
                            static_cast<int64_t>(ids.size()));
}

void HistoryAudit::Removals(uint64_t generation, std::span<const std::string> ids,
                            std::string_view reason) {
  if (generation == 0 || ids.empty()) return;
  EndTraces(generation, ids, reason);
  CountRemoved(generation, ids, reason);
}

void HistoryAudit::Cleanup(uint64_t generation, const CleanupRemovals& removals) {
  if (generation == 0 || removals.empty()) return;
  const std::span<const std::string> ids(removals.ids);
  const auto retention = ids.first(std::min(removals.past_retention, ids.size()));
  const auto count = ids.subspan(retention.size());
  // Every trace ends first, then the system traces, retention before count.
  EndTraces(generation, retention, removal_reasons::kRetention);
  EndTraces(generation, count, removal_reasons::kCountLimit);
  CountRemoved(generation, retention, removal_reasons::kRetention);
  CountRemoved(generation, count, removal_reasons::kCountLimit);
}

void HistoryAudit::Expired(uint64_t generation, const std::vector<std::string>& ids) {
  if (generation == 0 || ids.empty()) return;
  trail_.ExpiredHistory(generation, ids);
}

void HistoryAudit::Deleted(uint64_t generation, std::string_view id) {
  if (generation == 0 || id.empty()) return;
  trail_.HistoryRemoval(trail_.HistoryTrace(generation, id), "");
}

}  // namespace zuvi::engine
