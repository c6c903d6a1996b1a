#include "engine/settings_update.h"

#include <map>
#include <utility>

#include "base/text.h"
#include "engine/core.h"
#include "engine/core/error.h"
#include "engine/core/tags.h"
#include "engine/history/history_cleanup.h"
#include "engine/lan_stop.h"
#include "engine/lifecycle/lifecycle.h"

namespace zuvi::engine {
namespace {

constexpr int64_t kDefaultMaxBytes = 4294967296;

base::Result<Settings> Normalize(const Core& core, Settings v) {
  ZUVI_RETURN_IF_ERROR(v.Validate());
  if (v.storage.max_bytes == 0) v.storage.max_bytes = kDefaultMaxBytes;
  if (core.res.max_stored_bytes < v.limits.max_total_bytes) {
    return Fail(codes::kInvalidArgument, "limits.max_total_bytes exceeds the resource policy");
  }
  v.device_name = std::string(base::TrimSpace(v.device_name));
  while (!v.rendezvous_url.empty() && v.rendezvous_url.back() == '/') v.rendezvous_url.pop_back();
  ZUVI_ASSIGN_OR_RETURN(v.history.excluded_tags, NormalizeTags(v.history.excluded_tags));
  return v;
}

// What the update leaves to do once both locks are released.
struct After {
  bool changed = false;
  bool max_bytes_changed = false;
  PeerRunState peer_state;
};

base::Result<SettingsState> Update(Core& core, LifecycleController& life,
                                   const UpdateSettingsRequest& req, Settings value, After* after) {
  std::lock_guard hist_lock(core.hist->mu());
  std::lock_guard lock(core.mu());
  after->peer_state = {life.RuntimeLocked(), life.NetworkGenerationLocked(),
                       life.SendContextLocked().has_value()};
  if (req.expected_revision != core.settings.revision) {
    return Fail(codes::kConflict, "the settings changed; read them again");
  }
  ZUVI_RETURN_IF_ERROR(CompleteBackendPolicies(core.known_backends, value));
  value.sync.relay.has_access_key = false;
  Settings& stored = core.settings.value;
  if (value != stored) {
    after->changed = true;
    after->max_bytes_changed = value.storage.max_bytes != stored.storage.max_bytes;
    const bool sync_changed = value.sync.enabled != stored.sync.enabled;
    core.budget->SetLimit(value.storage.max_bytes);
    ++core.settings.revision;
    stored = std::move(value);
    core.hist->SetCleanup(stored.history);
    if (sync_changed) life.ResetSendCtxLocked();
    if (!stored.sync.enabled) core.clipboard->KillReceivedTicketLocked();
    core.events->PublishLocked({event_kinds::kSettings, event_kinds::kCapabilities});
  }
  return SettingsState{core.settings.revision, stored.WithoutSecrets()};
}

}  // namespace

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

base::Result<SettingsState> UpdateSettings(Core& core, LifecycleController& life,
                                           const base::Context& ctx,
                                           const UpdateSettingsRequest& req) {
  base::Result<SettingsState> result = SettingsState{};
  {
    ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life.Enter(ctx));
    auto value = Normalize(core, req.value);
    if (!value) {
      result = base::Err(value.error());
    } else {
      After after;
      result = Update(core, life, req, std::move(*value), &after);
      // Validated updates always re-push peer state and reconcile the relay, changed or not.
      core.nb.peers->SyncPeerStates(after.peer_state);
      if (auto* lan = dynamic_cast<LanStops*>(core.nb.peers.get()); lan && after.changed) {
        lan->StopLanTransfers();
      }
      core.nb.relay->Reconcile();
      if (after.changed && core.cache) {
        core.cleanup->Cleanup();
        if (after.max_bytes_changed) (void)core.budget->ReserveStored(0, false);
        core.cache->Reap();
      }
    }
  }
  core.clipboard->EmitCancelledApply(ctx);
  return result;
}

}  // namespace zuvi::engine
