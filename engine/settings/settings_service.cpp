#include "engine/settings/settings_service.h"

#include <mutex>
#include <utility>

namespace zuvi::engine {

SettingsService::SettingsService(base::RankedMutex& mu, Settings initial)
    : mu_(mu), state_{1, std::move(initial)} {}

SettingsState SettingsService::PublicLocked() const {
  return SettingsState{state_.revision, state_.value.WithoutSecrets()};
}

void SettingsService::StoreLocked(Settings value) {
  ++state_.revision;
  state_.value = std::move(value);
}

void SettingsService::SetBackendPolicyLocked(const std::string& backend_id,
                                             const BackendSyncPolicy& policy) {
  state_.value.backend_policies[backend_id] = policy;
  ++state_.revision;
}

void SettingsService::RemoveBackendPolicyLocked(const std::string& backend_id) {
  state_.value.backend_policies.erase(backend_id);
  ++state_.revision;
}

BackendSwitches SettingsService::PolicyOfLocked(std::string_view backend_id) const {
  return BackendSwitchesOf(state_.value, backend_id);
}

BackendSwitches SettingsService::PolicyOf(std::string_view backend_id) const {
  std::lock_guard lock(mu_);
  return PolicyOfLocked(backend_id);
}

}  // namespace zuvi::engine
