// Connection refreshes: probing the links to the peers now, for one device or all, and returning
// the device list with its fresh connection state.
//
// Thread safety: Refresh may be called from any thread; the probes run in parallel, one task per
// peer-session backend, with no engine lock held, and only set a shared flag under the engine
// lock `mu` (rank 50), which the refresher takes only briefly and never while calling a backend,
// the device directory or the lifecycle's network generation.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/device_types.h"

namespace zuvi::engine {

class DeviceDirectory;
class EventHub;
class LifecycleController;
class PeerBackends;

// How long the probes of one refresh may take.
inline constexpr int64_t kConnectionProbeTimeoutMs = 8'000;

class ConnectionRefresher {
 public:
  // Every reference must outlive the refresher.
  ConnectionRefresher(LifecycleController& life, EventHub& events, DeviceDirectory& devices,
                      PeerBackends& peers)
      : life_(life), events_(events), devices_(devices), peers_(peers) {}

  // Entry guard, then the refusals of NetworkReadyLocked. A non-empty device_id must name a
  // stored device that is not revoked (not_found "no such device or binding"; a store failure
  // through DeviceStoreErr). When any backend cannot probe, the network generation is raised once
  // and the peer states pushed. Publishes a "devices" change for the given device, or for every
  // listed one. Fails with the device list's error.
  base::Result<std::vector<Device>> Refresh(const base::Context& ctx, std::string_view device_id);

 private:
  // The probe list: the one device when named, else empty (every peer).
  base::Result<std::vector<std::string>> ProbeList(std::string_view device_id);
  // Runs every backend's probe on a task of its own and reports whether any could not probe.
  bool AnyUnsupported(const base::Context& ctx, const std::vector<std::string>& ids);

  LifecycleController& life_;
  EventHub& events_;
  DeviceDirectory& devices_;
  PeerBackends& peers_;
};

}  // namespace zuvi::engine
