#include "engine/relay_host.h"

#include <mutex>

#include "engine/core.h"
#include "engine/devices/device_service.h"
#include "engine/events.h"
#include "engine/lifecycle/lifecycle.h"

namespace zuvi::engine {

RelayEngineState EngineRelayGate::State() {
  std::lock_guard lock(core_.mu());
  RelayEngineState s;
  s.network_up = life_.NetworkUpLocked();
  s.life = life_.LifeLocked();
  s.runtime = life_.RuntimeLocked();
  s.settings = core_.settings->ValueLocked();
  s.run_ctx = life_.RunContextLocked();
  return s;
}

base::Status EngineRelayGate::Enter(const base::Context& ctx) {
  auto guard = life_.Enter(ctx);
  if (!guard) return base::Err(guard.error());
  return {};
}

base::Clock& EngineRelayGate::clock() { return *core_.clock; }

const Hooks& EngineRelayGate::hooks() { return core_.hooks; }

const ResourcePolicy& EngineRelayGate::resources() { return core_.res; }

store::Store& EngineRelayGate::store() { return core_.storage->Db(); }

std::shared_ptr<const identity::Identity> EngineRelayGate::identity() { return core_.ident; }

std::string EngineRelayGate::InboxDir() { return core_.inbox_dir; }

bool EngineRelayGate::TryReserveStored(int64_t n) {
  return core_.budget && core_.budget->TryReserveStored(n);
}

void EngineRelayGate::ReturnReserved(int64_t n) { core_.content->ReturnReserved(n); }

OperationTable& EngineRelayGate::operations() { return *core_.ops; }

uint64_t EngineRelayGate::AuditGeneration() { return core_.nb.audit->Generation(); }

base::Result<bool> EngineRelayGate::AllowedPeerOn(std::string_view instance_id,
                                                  std::string_view device_id) {
  return core_.devices->AllowedPeerOn(instance_id, device_id);
}

void EngineRelayGate::DeviceChanged(std::string_view device_id) {
  std::lock_guard lock(core_.mu());
  core_.events->PublishLocked({event_kinds::kDevices},
                              {ObjectRef{"device", std::string(device_id)}});
}

}  // namespace zuvi::engine
