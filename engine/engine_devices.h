// Wiring of the devices component into the engine: the host the device service calls back into
// (change events, audit, product events, the auto-apply marks, peer-state pushes) and the
// engine's device directory neighbour over the service.
//
// Thread safety: the host and the directory accept calls from any thread; the directory never
// takes the engine lock (it is called with it held).
#pragma once

#include <functional>
#include <memory>

#include "engine/devices/device_host.h"
#include "engine/neighbours.h"
#include "engine/pairing/pairing.h"
#include "engine/pairing/peer_authority.h"

namespace zuvi::engine {

struct Core;
class DeviceService;
class LifecycleController;

// The device service's host over the engine's shared state; core and life must outlive it.
std::unique_ptr<DeviceHost> NewEngineDeviceHost(Core& core, LifecycleController& life);

// The device directory neighbour reading through the service; with core, its pairing-code state
// comes from core's pairing service.
std::unique_ptr<DeviceDirectory> NewServiceDeviceDirectory(std::shared_ptr<DeviceService> service,
                                                           Core* core = nullptr);

// The pairing service's host over the engine's shared state (engine_pairing.cpp).
std::unique_ptr<PairingHost> NewEnginePairingHost(Core& core, LifecycleController& life);
// The host of one peer-session backend's authority: refresh asks that backend for a deferred
// refresh of its peer states. core and life must outlive it.
std::unique_ptr<PeerAuthHost> NewEnginePeerAuthHost(Core& core, LifecycleController& life,
                                                    std::function<void()> refresh);

}  // namespace zuvi::engine
