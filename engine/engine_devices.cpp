// The Engine's device and binding operations, each behind the history entry guard, and the
// engine's side of the devices component.
#include "engine/engine_devices.h"

#include <mutex>

#include "engine/core.h"
#include "engine/devices/device_service.h"
#include "engine/engine.h"
#include "engine/events.h"
#include "engine/history/history_gate.h"
#include "engine/history/history_items.h"
#include "engine/lan_stop.h"
#include "engine/lifecycle/lifecycle.h"
#include "engine/pairing/pairing.h"
#include "engine/pairing/peer_authority.h"
#include "engine/peer_links.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

class EngineDeviceHost final : public DeviceHost {
 public:
  EngineDeviceHost(Core& core, LifecycleController& life) : core_(core), life_(life) {}

  void DevicesChanged(std::string_view type, std::string_view id) override {
    std::lock_guard lock(core_.mu());
    core_.events->PublishLocked({event_kinds::kDevices},
                                {ObjectRef{std::string(type), std::string(id)}});
  }
  uint64_t AuditGeneration() override { return core_.nb.audit->Generation(); }
  void RecordAudit(uint64_t generation, const DeviceAuditEvent& e) override {
    SystemAuditEvent s;
    s.kind = e.kind;
    s.actor_id = e.target_id;
    s.target_id = e.target_id;
    s.target_kind = e.target_kind;
    s.binding_id = e.binding_id;
    s.backend_id = e.backend_id;
    if (e.kind == "trust.device_approved") s.target_count = e.target_count;
    core_.nb.audit->RecordSystem(generation, s);
  }
  void ProductEvent(const base::Context& ctx, std::string_view name,
                    std::string_view result) override {
    engine::ProductEvent ev;
    ev.name = name;
    ev.result = result;
    core_.hooks.EmitProductEvent(ctx, std::move(ev));
  }
  void ForgetAutoApplied(std::string_view device_id) override {
    std::lock_guard lock(core_.mu());
    core_.auto_applied->ForgetLocked(device_id);
  }
  void SyncPeerStates() override { life_.SyncPeerStates(); }
  PeerLinkSnapshots LinkSnapshots() override {
    auto* source = dynamic_cast<PeerLinkSnapshotSource*>(core_.nb.peers.get());
    return source != nullptr ? source->LinkSnapshots() : PeerLinkSnapshots{};
  }
  bool Connected(std::string_view instance_id, std::string_view device_id) override {
    for (const PairingBackend& b : core_.nb.peers->PairingBackends()) {
      if (b.id == instance_id && b.auth != nullptr && b.auth->Connected(device_id)) return true;
    }
    return false;
  }
  void StopLanPeer(std::string_view instance_id, std::string_view device_id,
                   bool inbound_only) override {
    if (auto* lan = dynamic_cast<LanStops*>(core_.nb.peers.get())) {
      lan->StopLanPeer(instance_id, device_id, inbound_only);
    }
  }

 private:
  Core& core_;
  LifecycleController& life_;
};

class ServiceDeviceDirectory final : public DeviceDirectory {
 public:
  ServiceDeviceDirectory(std::shared_ptr<DeviceService> service, Core* core)
      : service_(std::move(service)), core_(core) {}

  base::Result<std::optional<DeviceRecord>> LoadDevice(std::string_view id) override {
    auto d = service_->GetDevice(id);
    if (!d) {
      if (ErrorOf(d.error()).code == codes::kNotFound) return std::optional<DeviceRecord>();
      return base::Err(d.error());
    }
    return std::optional<DeviceRecord>(DeviceRecord{d->id, d->trust});
  }
  base::Result<std::vector<Device>> DeviceList() override { return service_->ListDevices(); }
  void RetryCandidates() override {
    if (core_ != nullptr && core_->pairing) core_->pairing->RetryCandidates();
  }
  PairingCodeState PairingCodeLocked(int64_t now_ms) override {
    if (core_ == nullptr || !core_->pairing) return {};
    return core_->pairing->CodeState(now_ms);
  }

 private:
  std::shared_ptr<DeviceService> service_;
  Core* core_;
};

}  // namespace

std::unique_ptr<DeviceHost> NewEngineDeviceHost(Core& core, LifecycleController& life) {
  return std::make_unique<EngineDeviceHost>(core, life);
}

std::unique_ptr<DeviceDirectory> NewServiceDeviceDirectory(std::shared_ptr<DeviceService> service,
                                                           Core* core) {
  return std::make_unique<ServiceDeviceDirectory>(std::move(service), core);
}

// ---- the facade ----

base::Result<std::vector<Device>> Engine::ListDevices(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, core_->history_gate->Enter(ctx, HistoryAccess::kAny));
  return core_->devices->ListDevices();
}

base::Result<Device> Engine::GetDevice(const base::Context& ctx, std::string_view id) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, core_->history_gate->Enter(ctx, HistoryAccess::kAny));
  return core_->devices->GetDevice(id);
}

base::Result<Device> Engine::RenameDevice(const base::Context& ctx,
                                          const RenameDeviceRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard,
                        core_->history_gate->Enter(ctx, HistoryAccess::kCreatedOrRunning));
  return core_->devices->RenameDevice(ctx, req);
}

base::Result<Device> Engine::TrustDevice(const base::Context& ctx, const TrustDeviceRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard,
                        core_->history_gate->Enter(ctx, HistoryAccess::kCreatedOrRunning));
  return core_->devices->TrustDevice(ctx, req);
}

base::Result<Device> Engine::ApproveDevice(const base::Context& ctx,
                                           const ApproveDeviceRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard,
                        core_->history_gate->Enter(ctx, HistoryAccess::kCreatedOrRunning));
  return core_->devices->ApproveDevice(ctx, req);
}

base::Status Engine::UnpairDevice(const base::Context& ctx, const UnpairDeviceRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard,
                        core_->history_gate->Enter(ctx, HistoryAccess::kCreatedOrRunning));
  return core_->devices->UnpairDevice(ctx, req);
}

base::Result<DeviceBinding> Engine::AuthorizeBinding(const base::Context& ctx, std::string_view id,
                                                     int64_t expected_revision) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard,
                        core_->history_gate->Enter(ctx, HistoryAccess::kCreatedOrRunning));
  return core_->devices->AuthorizeBinding(ctx, id, expected_revision);
}

base::Result<DeviceBinding> Engine::SetBindingSync(const base::Context& ctx,
                                                   const SetBindingSyncRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard,
                        core_->history_gate->Enter(ctx, HistoryAccess::kCreatedOrRunning));
  return core_->devices->SetBindingSync(ctx, req);
}

base::Result<DeviceBinding> Engine::SetBindingPolicy(const base::Context& ctx,
                                                     const SetBindingPolicyRequest& req) {
  if (auto st = DeviceService::CheckSetBindingPolicy(req); !st) return base::Err(st.error());
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard,
                        core_->history_gate->Enter(ctx, HistoryAccess::kCreatedOrRunning));
  return core_->devices->SetBindingPolicy(ctx, req);
}

base::Result<DeviceBinding> Engine::UpdateBinding(const base::Context& ctx,
                                                  const UpdateBindingRequest& req) {
  if (auto st = DeviceService::CheckUpdateBinding(req); !st) return base::Err(st.error());
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard,
                        core_->history_gate->Enter(ctx, HistoryAccess::kCreatedOrRunning));
  return core_->devices->UpdateBinding(ctx, req);
}

base::Status Engine::RemoveBinding(const base::Context& ctx, std::string_view id,
                                   int64_t expected_revision) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard,
                        core_->history_gate->Enter(ctx, HistoryAccess::kCreatedOrRunning));
  return core_->devices->RemoveBinding(ctx, id, expected_revision);
}

}  // namespace zuvi::engine
