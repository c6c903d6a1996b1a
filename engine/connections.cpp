#include "engine/connections.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/core/error.h"
#include "engine/events.h"
#include "engine/lifecycle/lifecycle.h"
#include "engine/neighbours.h"

namespace zuvi::engine {

base::Result<std::vector<std::string>> ConnectionRefresher::ProbeList(std::string_view device_id) {
  if (device_id.empty()) return std::vector<std::string>{};
  auto device = devices_.LoadDevice(device_id);
  if (!device) return base::Err(DeviceStoreErr(device.error()));
  if (!device->has_value() || (*device)->trust == "revoked") {
    return Fail(codes::kNotFound, "no such device or binding");
  }
  return std::vector<std::string>{std::string(device_id)};
}

// Probe errors are the backends' own: their links show in the device list as they stand.
bool ConnectionRefresher::AnyUnsupported(const base::Context& ctx,
                                         const std::vector<std::string>& ids) {
  const std::vector<std::shared_ptr<PeerLinkProbe>> probes = peers_.Probes();
  if (probes.empty()) return false;
  auto [probe_ctx, cancel] = base::WithTimeout(ctx, kConnectionProbeTimeoutMs);
  bool unsupported = false;  // guarded by mu
  {
    std::vector<std::jthread> tasks;
    tasks.reserve(probes.size());
    for (const std::shared_ptr<PeerLinkProbe>& probe : probes) {
      if (!probe) continue;
      tasks.emplace_back([this, &unsupported, &ids, probe, pctx = probe_ctx] {
        auto result = probe->ProbePeers(pctx, ids);
        if (result && !result->supported) {
          std::lock_guard lock(events_.mu());
          unsupported = true;
        }
      });
    }
  }  // joins every task
  cancel();
  std::lock_guard lock(events_.mu());
  return unsupported;
}

base::Result<std::vector<Device>> ConnectionRefresher::Refresh(const base::Context& ctx,
                                                               std::string_view device_id) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_.Enter(ctx));
  {
    std::lock_guard lock(events_.mu());
    ZUVI_RETURN_IF_ERROR(life_.NetworkReadyLocked());
  }
  ZUVI_ASSIGN_OR_RETURN(std::vector<std::string> ids, ProbeList(device_id));
  if (AnyUnsupported(ctx, ids)) life_.AdvanceNetworkGeneration();

  auto devices = devices_.DeviceList();
  if (!devices) return base::Err(AsError(devices.error()));
  std::lock_guard lock(events_.mu());
  if (!device_id.empty()) {
    events_.PublishLocked({event_kinds::kDevices}, {{"device", std::string(device_id)}});
  } else {
    for (const Device& d : *devices) {
      events_.PublishLocked({event_kinds::kDevices}, {{"device", d.id}});
    }
  }
  return std::move(*devices);
}

}  // namespace zuvi::engine
