// Sync directions of a binding and how they narrow a backend's policy; the name rule shared by
// devices, channels and introduced candidates; the fingerprint form compared when trusting.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "engine/core/settings.h"
#include "engine/devices/device_types.h"

namespace zuvi::engine {

inline constexpr std::string_view kDirectionDisabled = "disabled";
inline constexpr std::string_view kDirectionSendOnly = "send_only";
inline constexpr std::string_view kDirectionReceiveOnly = "receive_only";
inline constexpr std::string_view kDirectionBidirectional = "bidirectional";

// Exactly one of the four directions (case-sensitive; the empty string is not valid).
bool ValidDirection(std::string_view direction);
bool AllowsSend(std::string_view direction);
bool AllowsReceive(std::string_view direction);

// All three directions valid.
bool ValidPolicy(const BindingSyncPolicy& policy);
// Each empty direction read as "bidirectional"; an invalid non-empty one passes unchanged.
BindingSyncPolicy NormalizedPolicy(BindingSyncPolicy policy);

// The backend's policy narrowed by the binding's (normalised) directions: a binding can only take
// kinds away, never add them. The automatic file limit is the backend's.
BackendSyncPolicy ApplyBindingSendPolicy(const BackendSyncPolicy& backend,
                                         const BindingSyncPolicy& binding);
BackendSyncPolicy ApplyBindingReceivePolicy(const BackendSyncPolicy& backend,
                                            const BindingSyncPolicy& binding);

// At most 64 bytes of valid UTF-8, nothing that trimming white space would remove, no control
// character. The empty name is valid.
bool ValidDeviceName(std::string_view name);

// A fingerprint as compared: white space trimmed at both ends, every ASCII space deleted, upper
// case.
std::string NormFingerprint(std::string_view fingerprint);

}  // namespace zuvi::engine
