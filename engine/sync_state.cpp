#include "engine/sync_state.h"

#include <algorithm>
#include <mutex>

#include "engine/events.h"
#include "engine/history/history.h"
#include "engine/history/history_gate.h"
#include "engine/history/history_items.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

constexpr std::string_view kDeviceTarget = "device";

Error CodeOnly(const std::string& code) { return Error{code, "", false, 0}; }

std::string CodeOfError(const std::optional<Error>& e) { return e ? e->code : std::string(); }

}  // namespace

bool TargetFinished(std::string_view state) {
  return state == "sent" || state == "discarded" || state == "failed" || state == "superseded" ||
         state == "interrupted";
}

std::optional<std::pair<TargetSyncKey, TargetStatus>> NormalizeTargetSync(
    const TargetStatus& status) {
  TargetStatus s = status;
  if (s.target_id.empty()) s.target_id = s.peer_id;
  if (s.target_kind.empty() && !s.peer_id.empty()) s.target_kind = kDeviceTarget;
  if (s.backend_id.empty() || s.target_id.empty()) return std::nullopt;
  if (s.target_kind == kDeviceTarget && s.peer_id.empty()) s.peer_id = s.target_id;
  TargetSyncKey key{s.backend_id, s.target_kind, s.target_id};
  return std::make_pair(std::move(key), std::move(s));
}

std::vector<store::TargetSync> ToStoreTargetSyncs(const std::vector<TargetStatus>& statuses,
                                                  int64_t now_ms) {
  std::vector<store::TargetSync> rows;
  std::map<TargetSyncKey, size_t> index;
  for (const TargetStatus& status : statuses) {
    auto norm = NormalizeTargetSync(status);
    if (!norm) continue;
    const TargetStatus& s = norm->second;
    store::TargetSync row{s.backend_id,    s.target_kind,     s.target_id,          s.state,
                          s.receipt_stage, s.transport_route, CodeOfError(s.error), now_ms};
    auto [it, inserted] = index.try_emplace(norm->first, rows.size());
    if (inserted) {
      rows.push_back(std::move(row));
    } else {
      rows[it->second] = std::move(row);
    }
  }
  return rows;
}

std::vector<TargetStatus> MergeTargetStatuses(const std::vector<store::TargetSync>& stored,
                                              const std::vector<TargetStatus>& given) {
  if (stored.empty()) return given;
  std::vector<TargetStatus> out;
  std::map<TargetSyncKey, size_t> index;
  for (const store::TargetSync& row : stored) {
    TargetStatus s;
    s.backend_id = row.BackendID;
    s.target_kind = row.TargetKind;
    s.target_id = row.TargetID;
    s.state = row.State;
    s.transport_route = row.TransportRoute;
    s.receipt_stage = row.ReceiptStage;
    if (row.TargetKind == kDeviceTarget) s.peer_id = row.TargetID;
    if (!row.ErrorCode.empty()) s.error = CodeOnly(row.ErrorCode);
    auto norm = NormalizeTargetSync(s);
    if (!norm) continue;
    if (index.try_emplace(norm->first, out.size()).second) out.push_back(std::move(norm->second));
  }
  for (const TargetStatus& s : given) {
    auto norm = NormalizeTargetSync(s);
    if (!norm) {
      out.push_back(s);
      continue;
    }
    auto [it, inserted] = index.try_emplace(norm->first, out.size());
    if (inserted) {
      out.push_back(s);
    } else {
      out[it->second] = s;
    }
  }
  return out;
}

std::vector<BackendSubmissionResult> MergeBackendResults(
    const std::optional<std::map<std::string, store::BackendSync>>& stored,
    const std::vector<BackendSubmissionResult>& given) {
  if (!stored || stored->empty()) return given;
  std::vector<BackendSubmissionResult> out = given;
  for (const auto& [id, row] : *stored) {
    const bool named =
        std::any_of(given.begin(), given.end(),
                    [&](const BackendSubmissionResult& r) { return r.backend_id == id; });
    if (named) continue;
    BackendSubmissionResult r{id, row.Disposition, std::nullopt};
    if (!row.ErrorCode.empty()) r.error = CodeOnly(row.ErrorCode);
    out.push_back(std::move(r));
  }
  return out;
}

std::pair<std::string, std::map<std::string, BackendSummary>> Summarize(
    const std::vector<BackendSubmissionResult>& results,
    const std::vector<TargetStatus>& statuses) {
  std::map<std::string, BackendSummary> summaries;
  bool filtered = false;
  for (const BackendSubmissionResult& r : results) {
    BackendSummary sum{std::string(sync_states::kNotRequested), r.disposition, ""};
    if (r.disposition == "failed") {
      sum.state = sync_states::kFailed;
      sum.error_code = CodeOfError(r.error);
    } else if (r.disposition == "queued") {
      int in_flight = 0;
      int sent = 0;
      int other = 0;
      for (const TargetStatus& s : statuses) {
        if (s.backend_id != r.backend_id) continue;
        if (!TargetFinished(s.state)) {
          ++in_flight;
        } else if (s.state == "sent") {
          ++sent;
        } else {
          // The first finished failure that carries an error gives the code.
          ++other;
          if (sum.error_code.empty() && s.error) sum.error_code = s.error->code;
        }
      }
      if (in_flight > 0) {
        sum.state = sync_states::kPending;
      } else if (sent == 0) {
        sum.state = sync_states::kFailed;
      } else if (other > 0) {
        sum.state = sync_states::kPartial;
      } else {
        sum.state = sync_states::kSent;
      }
    } else if (r.disposition == "policy_filtered" || r.disposition == "auto_file_too_large") {
      filtered = true;
    }
    summaries[r.backend_id] = std::move(sum);
  }
  bool pending = false;
  bool success = false;
  bool failed_or_partial = false;
  bool failed = false;
  for (const auto& [id, s] : summaries) {
    pending = pending || s.state == sync_states::kPending;
    success = success || s.state == sync_states::kSent || s.state == sync_states::kPartial;
    failed_or_partial =
        failed_or_partial || s.state == sync_states::kFailed || s.state == sync_states::kPartial;
    failed = failed || s.state == sync_states::kFailed;
  }
  std::string overall(sync_states::kNotRequested);
  if (pending) {
    overall = sync_states::kPending;
  } else if (success) {
    overall = failed_or_partial || filtered ? sync_states::kPartial : sync_states::kSent;
  } else if (failed) {
    overall = sync_states::kFailed;
  }
  return {std::move(overall), std::move(summaries)};
}

namespace {

// RecordSync's work. REQUIRES: core.sync_mu held, no other engine lock.
void RecordSyncHeld(Core& core, std::string_view history_id,
                    const std::vector<BackendSubmissionResult>& results,
                    const std::vector<TargetStatus>& statuses) {
  const bool due = std::any_of(results.begin(), results.end(), [](const auto& r) {
    return r.disposition == "queued" || r.disposition == "failed";
  });
  if (!due) return;
  const int64_t now = core.clock->Now();
  std::vector<store::TargetSync> rows = ToStoreTargetSyncs(statuses, now);
  store::Store& db = core.storage->Db();
  bool stored = false;
  {
    std::lock_guard hist_lock(core.hist->mu());
    std::vector<BackendSubmissionResult> merged_results;
    std::vector<TargetStatus> merged_statuses;
    if (auto item = db.GetHistory(history_id, 0, false); item) {
      merged_statuses = MergeTargetStatuses(item->SyncTargets, statuses);
      merged_results = MergeBackendResults(item->BackendStates, results);
    } else {
      merged_statuses = statuses;
      merged_results = results;
    }
    auto [overall, summaries] = Summarize(merged_results, merged_statuses);
    std::map<std::string, store::BackendSync> backends;
    for (auto& [id, s] : summaries) {
      backends.emplace(id, store::BackendSync{std::move(s.state), std::move(s.disposition),
                                              std::move(s.error_code)});
    }
    stored = db.SetSyncState(history_id, overall, backends, rows, now).has_value();
  }
  if (stored) {
    const std::string id(history_id);
    core.history_gate->Changed(std::span<const std::string>(&id, 1));
  }
}

}  // namespace

void RecordSync(Core& core, std::string_view history_id,
                const std::vector<BackendSubmissionResult>& results,
                const std::vector<TargetStatus>& statuses) {
  std::lock_guard sync_lock(core.sync_mu);
  RecordSyncHeld(core, history_id, results, statuses);
}

void LinkHistory(Core& core, std::string_view history_id, std::string_view operation_id,
                 const std::vector<BackendSubmissionResult>& results) {
  // The sync lock spans the copy and the record: a send completing in between records its final
  // state after this one, never before it (which would leave the copied, stale state standing).
  std::lock_guard sync_lock(core.sync_mu);
  std::vector<TargetStatus> statuses;
  {
    std::lock_guard lock(core.mu());
    if (const std::shared_ptr<OpEntry> found = core.ops->FindLocked(operation_id)) {
      OpEntry& e = *found;
      Operation& op = e.op;
      const bool changed = op.history_id != history_id;
      e.history = std::string(history_id);
      e.results = results;
      op.history_id = std::string(history_id);
      statuses = op.targets;
      // A send that already completed is recorded final here; its completion records nothing more.
      e.sync_recorded = op.phase == operation_phases::kCompleted;
      if (changed && !history_id.empty()) {
        core.events->PublishLocked({event_kinds::kOperations}, {ObjectRef{"operation", op.id}});
      }
    }
  }
  RecordSyncHeld(core, history_id, results, statuses);
}

}  // namespace zuvi::engine
