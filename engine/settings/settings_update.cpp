#include "engine/settings/settings_update.h"

#include <map>
#include <mutex>
#include <utility>

#include "base/text.h"
#include "engine/core/error.h"
#include "engine/core/tags.h"
#include "engine/history/file_cache.h"
#include "engine/history/history.h"
#include "engine/history/history_cleanup.h"
#include "engine/history/storage_budget.h"
#include "engine/observe/clipboard.h"
#include "engine/settings/events.h"
#include "engine/settings/settings_gate.h"
#include "engine/settings/settings_service.h"

namespace zuvi::engine {

struct SettingsUpdater::After {
  bool changed = false;
  bool max_bytes_changed = false;
  PeerRunState peer_state;
};

base::Status CompleteBackendPolicies(const std::vector<std::string>& known, Settings& settings) {
  std::map<std::string, BackendSyncPolicy> policies;
  for (const std::string& id : known) policies[id] = DefaultBackendPolicy();
  for (const auto& [id, policy] : settings.backend_policies) {
    auto it = policies.find(id);
    if (it == policies.end()) {
      return Fail(codes::kInvalidArgument, "backend_policies: unknown sync backend");
    }
    it->second = policy;
  }
  settings.backend_policies = std::move(policies);
  return {};
}

base::Result<Settings> SettingsUpdater::Normalize(Settings v) const {
  ZUVI_RETURN_IF_ERROR(v.Validate());
  if (v.storage.max_bytes == 0) v.storage.max_bytes = kDefaultStorageBytes;
  if (d_.max_stored_bytes < v.limits.max_total_bytes) {
    return Fail(codes::kInvalidArgument, "limits.max_total_bytes exceeds the resource policy");
  }
  v.device_name = std::string(base::TrimSpace(v.device_name));
  while (!v.rendezvous_url.empty() && v.rendezvous_url.back() == '/') v.rendezvous_url.pop_back();
  ZUVI_ASSIGN_OR_RETURN(v.history.excluded_tags, NormalizeTags(v.history.excluded_tags));
  return v;
}

base::Result<SettingsState> SettingsUpdater::Store(const UpdateSettingsRequest& req, Settings value,
                                                   After* after) {
  std::lock_guard hist_lock(d_.hist.mu());
  std::lock_guard lock(d_.events.mu());
  after->peer_state = d_.gate.PeerRunStateLocked();
  if (req.expected_revision != d_.settings.RevisionLocked()) {
    return Fail(codes::kConflict, "the settings changed; read them again");
  }
  ZUVI_RETURN_IF_ERROR(CompleteBackendPolicies(d_.known_backends, value));
  value.sync.relay.has_access_key = false;
  const Settings& stored = d_.settings.ValueLocked();
  if (value != stored) {
    after->changed = true;
    after->max_bytes_changed = value.storage.max_bytes != stored.storage.max_bytes;
    const bool sync_changed = value.sync.enabled != stored.sync.enabled;
    d_.budget.SetLimit(value.storage.max_bytes);
    d_.settings.StoreLocked(std::move(value));
    d_.hist.SetCleanup(stored.history);
    if (sync_changed) d_.gate.ResetSendContextLocked();
    if (!stored.sync.enabled) d_.clipboard.KillReceivedTicketLocked();
    d_.events.PublishLocked({event_kinds::kSettings, event_kinds::kCapabilities});
  }
  return d_.settings.PublicLocked();
}

base::Result<SettingsState> SettingsUpdater::Update(const base::Context& ctx,
                                                    const UpdateSettingsRequest& req) {
  base::Result<SettingsState> result = SettingsState{};
  {
    ZUVI_ASSIGN_OR_RETURN(CallGuard guard, d_.gate.Enter(ctx));
    auto value = Normalize(req.value);
    if (!value) {
      result = base::Err(value.error());
    } else {
      After after;
      result = Store(req, std::move(*value), &after);
      // Validated updates always re-push peer state and reconcile the relay, changed or not.
      d_.neighbours.SyncPeerStates(after.peer_state);
      if (after.changed) d_.neighbours.StopLanTransfers();
      d_.neighbours.ReconcileRelay();
      if (after.changed && cache_ != nullptr) {
        d_.cleanup.Cleanup();
        if (after.max_bytes_changed) (void)d_.budget.ReserveStored(0, false);
        cache_->Reap();
      }
    }
  }
  d_.clipboard.EmitCancelledApply(ctx);
  return result;
}

}  // namespace zuvi::engine
