// Replacing the engine settings under optimistic concurrency, and what a change re-applies at once
// (storage limit, history cleanup settings, the send context, the live apply ticket, peer states,
// the relay, cleanup and eviction).
//
// Thread safety: UpdateSettings may be called from any thread; it takes the history lock, then mu,
// and runs pushes, reconciliation, cleanup and eviction after releasing both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "engine/core/settings.h"

namespace zuvi::engine {

struct Core;
class LifecycleController;

struct UpdateSettingsRequest {
  uint64_t expected_revision = 0;  // the settings revision the caller read
  Settings value;
  bool operator==(const UpdateSettingsRequest&) const = default;
};

// Gives every known backend the default policy and lets settings' entries replace theirs.
// invalid_argument "backend_policies: unknown sync backend" for an entry of another backend.
base::Status CompleteBackendPolicies(const std::vector<std::string>& known, Settings& settings);

// The stored settings after the call (access key removed, has_access_key set when one is stored).
// A value equal to the stored one changes nothing (no revision increase, no event). Errors: the
// entry guard's; the validation error; invalid_argument "limits.max_total_bytes exceeds the
// resource policy"; conflict "the settings changed; read them again"; invalid_argument
// "backend_policies: unknown sync backend". A failed call changes nothing.
base::Result<SettingsState> UpdateSettings(Core& core, LifecycleController& life,
                                           const base::Context& ctx,
                                           const UpdateSettingsRequest& req);

}  // namespace zuvi::engine

template <>
struct zuvi::base::json::Fields<zuvi::engine::UpdateSettingsRequest> {
  using U = zuvi::engine::UpdateSettingsRequest;
  static constexpr auto kList = FieldList{Field("ExpectedRevision", &U::expected_revision, kString),
                                          Field("Value", &U::value)};
};
