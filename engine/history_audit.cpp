#include "engine/history_audit.h"

#include <algorithm>

#include "engine/core.h"

namespace zuvi::engine {
namespace {

constexpr std::string_view kHistoryRefPrefix = "@history:";

void EndTraces(AuditRecorder& audit, uint64_t generation, std::span<const std::string> ids,
               std::string_view reason) {
  for (const std::string& id : ids) {
    audit.HistoryRemoval(audit.TraceRef(generation, id, kHistoryRefPrefix), reason);
  }
}

void CountRemoved(AuditRecorder& audit, uint64_t generation, std::span<const std::string> ids,
                  std::string_view reason) {
  if (ids.empty()) return;
  SystemAuditEvent e;
  e.kind = kHistoryCleanupKind;
  e.reason = reason;
  e.removed_count = static_cast<int64_t>(ids.size());
  audit.RecordSystem(generation, e);
}

}  // namespace

void AuditHistoryRemovals(Core& core, uint64_t generation, std::span<const std::string> ids,
                          std::string_view reason) {
  if (generation == 0 || ids.empty()) return;
  EndTraces(*core.nb.audit, generation, ids, reason);
  CountRemoved(*core.nb.audit, generation, ids, reason);
}

void AuditCleanup(Core& core, uint64_t generation, const CleanupRemovals& removals) {
  if (generation == 0 || removals.empty()) return;
  AuditRecorder& audit = *core.nb.audit;
  const std::span<const std::string> ids(removals.ids);
  const auto retention = ids.first(std::min(removals.past_retention, ids.size()));
  const auto count = ids.subspan(retention.size());
  // Every trace ends first, then the system traces, retention before count.
  EndTraces(audit, generation, retention, removal_reasons::kRetention);
  EndTraces(audit, generation, count, removal_reasons::kCountLimit);
  CountRemoved(audit, generation, retention, removal_reasons::kRetention);
  CountRemoved(audit, generation, count, removal_reasons::kCountLimit);
}

void AuditExpired(Core& core, uint64_t generation, const std::vector<std::string>& ids) {
  if (generation == 0 || ids.empty()) return;
  core.nb.audit->ExpiredHistory(generation, ids);
}

void AuditDeleted(Core& core, uint64_t generation, std::string_view id) {
  if (generation == 0 || id.empty()) return;
  AuditRecorder& audit = *core.nb.audit;
  audit.HistoryRemoval(audit.HistoryTrace(generation, id, nullptr), "");
}

}  // namespace zuvi::engine
