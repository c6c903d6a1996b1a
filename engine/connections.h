// RefreshConnections: probes the links to the peers now, for one device or all, and returns the
// device list with its fresh connection state.
//
// Thread safety: may be called from any thread; the probes run in parallel, one task per
// peer-session backend, with no engine lock held, and only set a shared flag under the engine
// lock.
#pragma once

#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/device_types.h"

namespace zuvi::engine {

struct Core;
class LifecycleController;

// How long the probes of one refresh may take.
inline constexpr int64_t kConnectionProbeTimeoutMs = 8'000;

// Entry guard, then the refusals of NetworkReadyLocked. A non-empty device_id must name a stored
// device that is not revoked (not_found "no such device or binding"; a store failure through
// DeviceStoreErr). When any backend cannot probe, the network generation is raised once and the
// peer states pushed. Publishes a "devices" change for the given device, or for every listed one.
// Fails with the device list's error.
base::Result<std::vector<Device>> RefreshConnections(Core& core, LifecycleController& life,
                                                     const base::Context& ctx,
                                                     std::string_view device_id);

}  // namespace zuvi::engine
