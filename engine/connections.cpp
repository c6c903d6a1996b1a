#include "engine/connections.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/core.h"
#include "engine/core/error.h"
#include "engine/lifecycle.h"

namespace zuvi::engine {
namespace {

// The probe list: the one device when named, else empty (every peer).
base::Result<std::vector<std::string>> ProbeList(Core& core, std::string_view device_id) {
  if (device_id.empty()) return std::vector<std::string>{};
  auto device = core.nb.devices->LoadDevice(device_id);
  if (!device) return base::Err(DeviceStoreErr(device.error()));
  if (!device->has_value() || (*device)->trust == "revoked") {
    return Fail(codes::kNotFound, "no such device or binding");
  }
  return std::vector<std::string>{std::string(device_id)};
}

// Runs every backend's probe on a task of its own and reports whether any could not probe.
// Probe errors are the backends' own: their links show in the device list as they stand.
bool AnyUnsupported(Core& core, const base::Context& ctx, const std::vector<std::string>& ids) {
  const std::vector<std::shared_ptr<PeerLinkProbe>> probes = core.nb.peers->Probes();
  if (probes.empty()) return false;
  auto [probe_ctx, cancel] = base::WithTimeout(ctx, kConnectionProbeTimeoutMs);
  bool unsupported = false;  // guarded by core.mu()
  {
    std::vector<std::jthread> tasks;
    tasks.reserve(probes.size());
    for (const std::shared_ptr<PeerLinkProbe>& probe : probes) {
      if (!probe) continue;
      tasks.emplace_back([&core, &unsupported, &ids, probe, pctx = probe_ctx] {
        auto result = probe->ProbePeers(pctx, ids);
        if (result && !result->supported) {
          std::lock_guard lock(core.mu());
          unsupported = true;
        }
      });
    }
  }  // joins every task
  cancel();
  std::lock_guard lock(core.mu());
  return unsupported;
}

}  // namespace

base::Result<std::vector<Device>> RefreshConnections(Core& core, LifecycleController& life,
                                                     const base::Context& ctx,
                                                     std::string_view device_id) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life.Enter(ctx));
  {
    std::lock_guard lock(core.mu());
    ZUVI_RETURN_IF_ERROR(life.NetworkReadyLocked());
  }
  ZUVI_ASSIGN_OR_RETURN(std::vector<std::string> ids, ProbeList(core, device_id));
  if (AnyUnsupported(core, ctx, ids)) life.AdvanceNetworkGeneration();

  auto devices = core.nb.devices->DeviceList();
  if (!devices) return base::Err(AsError(devices.error()));
  std::lock_guard lock(core.mu());
  if (!device_id.empty()) {
    core.events->PublishLocked({event_kinds::kDevices}, {{"device", std::string(device_id)}});
  } else {
    for (const Device& d : *devices) {
      core.events->PublishLocked({event_kinds::kDevices}, {{"device", d.id}});
    }
  }
  return std::move(*devices);
}

}  // namespace zuvi::engine
