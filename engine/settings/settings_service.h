// The engine's settings: the stored record with its revision, and the effective switches of one
// sync backend under them (BackendSwitchesOf in engine/observe/capabilities.h).
//
// Thread safety: the record is guarded by the engine lock `mu` (rank kEngine in
// engine/core/lock_order.h, owned by the EventHub); methods ending in Locked REQUIRE it held,
// PolicyOf takes it itself and must be called without it. The service has no lock of its own.
// Changes that re-apply settings elsewhere go through SettingsUpdater (settings_update.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/ranked_mutex.h"
#include "engine/core/settings.h"
#include "engine/observe/capabilities.h"

namespace zuvi::engine {

class SettingsService {
 public:
  // mu is the engine lock and must outlive the service; initial is the validated record with the
  // backend policies complete, stored as revision 1.
  SettingsService(base::RankedMutex& mu, Settings initial);
  SettingsService(const SettingsService&) = delete;
  SettingsService& operator=(const SettingsService&) = delete;

  // The stored record, access key included. REQUIRES: mu held.
  const Settings& ValueLocked() const { return state_.value; }
  // The same for a direct edit that changes no revision and publishes nothing (test set-ups).
  // REQUIRES: mu held.
  Settings& MutableValueLocked() { return state_.value; }
  // The revision of the stored record. REQUIRES: mu held.
  uint64_t RevisionLocked() const { return state_.revision; }
  // The record as a client reads it: the revision and the value without its access key.
  // REQUIRES: mu held.
  SettingsState PublicLocked() const;
  // Stores value as the next revision. REQUIRES: mu held.
  void StoreLocked(Settings value);
  // Sets or removes the policy of one sync backend as the next revision (a plugin backend that
  // comes or goes). REQUIRES: mu held.
  void SetBackendPolicyLocked(const std::string& backend_id, const BackendSyncPolicy& policy);
  void RemoveBackendPolicyLocked(const std::string& backend_id);

  // The switches of backend_id from its policy and sync.files. REQUIRES: mu held.
  BackendSwitches PolicyOfLocked(std::string_view backend_id) const;
  // The same, taking mu. Must not be called with mu held.
  BackendSwitches PolicyOf(std::string_view backend_id) const;

  base::RankedMutex& mu() const { return mu_; }

 private:
  base::RankedMutex& mu_;
  SettingsState state_;  // guarded by mu_
};

}  // namespace zuvi::engine
