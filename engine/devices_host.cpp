#include "engine/devices_host.h"

#include <utility>

#include "engine/channel_backends.h"
#include "engine/core.h"
#include "engine/devices/device_service.h"
#include "engine/events.h"
#include "engine/history/history_gate.h"
#include "engine/lan_stop.h"
#include "engine/lifecycle/lifecycle.h"
#include "engine/peer_links.h"
#include "engine/submit/operations.h"

namespace zuvi::engine {

// ---- the device service's host ----

void EngineDeviceHost::DevicesChanged(std::string_view type, std::string_view id) {
  std::lock_guard lock(core_.mu());
  core_.events->PublishLocked({event_kinds::kDevices},
                              {ObjectRef{std::string(type), std::string(id)}});
}

uint64_t EngineDeviceHost::AuditGeneration() { return core_.nb.audit->Generation(); }

void EngineDeviceHost::RecordAudit(uint64_t generation, const DeviceAuditEvent& e) {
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

void EngineDeviceHost::ProductEvent(const base::Context& ctx, std::string_view name,
                                    std::string_view result) {
  engine::ProductEvent ev;
  ev.name = name;
  ev.result = result;
  core_.hooks.EmitProductEvent(ctx, std::move(ev));
}

void EngineDeviceHost::ForgetAutoApplied(std::string_view device_id) {
  std::lock_guard lock(core_.mu());
  core_.auto_applied->ForgetLocked(device_id);
}

void EngineDeviceHost::SyncPeerStates() { life_.SyncPeerStates(); }

PeerLinkSnapshots EngineDeviceHost::LinkSnapshots() {
  auto* source = dynamic_cast<PeerLinkSnapshotSource*>(core_.nb.peers.get());
  return source != nullptr ? source->LinkSnapshots() : PeerLinkSnapshots{};
}

bool EngineDeviceHost::Connected(std::string_view instance_id, std::string_view device_id) {
  for (const PairingBackend& b : core_.nb.peers->PairingBackends()) {
    if (b.id == instance_id && b.auth != nullptr && b.auth->Connected(device_id)) return true;
  }
  return false;
}

void EngineDeviceHost::StopLanPeer(std::string_view instance_id, std::string_view device_id,
                                   bool inbound_only) {
  if (auto* lan = dynamic_cast<LanStops*>(core_.nb.peers.get())) {
    lan->StopLanPeer(instance_id, device_id, inbound_only);
  }
}

bool EngineDeviceHost::HasRelay() { return core_.nb.relay->Present(); }

bool EngineDeviceHost::RelayRouteReady(std::string_view device_id) {
  return core_.nb.relay->RouteReady(device_id);
}

void EngineDeviceHost::RevokeRelayPeer(std::string_view device_id, bool forget) {
  core_.nb.relay->RevokePeer(device_id, forget);
}

// ---- the channel calls' gate ----

base::Result<CallGuard> EngineChannelGate::EnterRead(const base::Context& ctx) {
  return core_.history_gate->Enter(ctx, HistoryAccess::kAny);
}

base::Result<CallGuard> EngineChannelGate::EnterChange(const base::Context& ctx) {
  return core_.history_gate->Enter(ctx, HistoryAccess::kCreatedOrRunning);
}

std::shared_ptr<ChannelBackend> EngineChannelGate::ChannelBackendLocked(std::string_view id) {
  auto* source = dynamic_cast<ChannelBackendSource*>(core_.nb.plugins.get());
  return source != nullptr ? source->ChannelBackendLocked(id) : nullptr;
}

std::unique_lock<base::RankedMutex> EngineChannelGate::HoldPluginStart() {
  return std::unique_lock(life_.plugin_start_mu());
}

// ---- the pairing service's host ----

base::Status EnginePairingHost::CheckRunning() {
  std::lock_guard lock(core_.mu());
  if (core_.lifecycle->LifeLocked() != Lifecycle::kRunning) {
    return Fail(codes::kInvalidState, "the engine is not running");
  }
  if (core_.lifecycle->RuntimeLocked() == RuntimeState::kSuspended) {
    return Fail(codes::kSuspended, "the host suspended networking");
  }
  return {};
}

std::optional<base::Context> EnginePairingHost::RunContext() {
  std::lock_guard lock(core_.mu());
  return life_.RunContextLocked();
}

bool EnginePairingHost::BeginWork() {
  if (life_.Closing()) return false;
  life_.AddOperation();
  return true;
}

void EnginePairingHost::EndWork() { life_.OperationDone(); }

void EnginePairingHost::PairingCodeChanged() {
  std::lock_guard lock(core_.mu());
  core_.events->PublishLocked({event_kinds::kPairingCode});
}

std::string EnginePairingHost::RendezvousURL() {
  std::lock_guard lock(core_.mu());
  return core_.settings->ValueLocked().rendezvous_url;
}

std::vector<PairingBackend> EnginePairingHost::Backends() {
  return core_.nb.peers->PairingBackends();
}

void EnginePairingHost::SyncPeerStates() { life_.SyncPeerStates(); }

base::Result<StartedPairing> EnginePairingHost::StartPairingOp(std::string_view request_id,
                                                               const identity::Digest& hash,
                                                               std::string_view first_phase) {
  std::lock_guard lock(core_.mu());
  if (base::Status ready = life_.NetworkReadyLocked(); !ready) {
    core_.ops->PruneLocked();
    const std::shared_ptr<OpEntry> held = core_.ops->FindRequestLocked(request_id);
    if (held && held->op.kind == operation_kinds::kPairing && held->hash == hash) {
      return StartedPairing{held->op.id, true, std::nullopt};
    }
    return base::Err(ready.error());
  }
  ZUVI_ASSIGN_OR_RETURN(
      NewOp op, core_.ops->NewOpLocked(operation_kinds::kPairing, request_id, first_phase, hash));
  if (op.existing) return StartedPairing{op.entry->op.id, true, std::nullopt};
  life_.AddOperation();
  return StartedPairing{op.entry->op.id, false, life_.RunContextLocked()};
}

bool EnginePairingHost::IntroductionsEnabled() {
  std::lock_guard lock(core_.mu());
  return core_.settings->ValueLocked().sync.introductions;
}

void EnginePairingHost::CandidatesChanged(std::string_view device_id) {
  std::lock_guard lock(core_.mu());
  core_.events->PublishLocked({event_kinds::kDevices},
                              {ObjectRef{"candidate", std::string(device_id)}});
}

void EnginePairingHost::SetPairingPhase(std::string_view id, std::string_view phase) {
  core_.ops->UpdateOp(id, [&](Operation& op) { op.phase = phase; });
}

void EnginePairingHost::FinishPairing(std::string_view id, const base::Result<PairingOutcome>& r) {
  core_.ops->UpdateOp(id, [&](Operation& op) {
    if (r) {
      op.phase = operation_phases::kSucceeded;
      op.pairing = PairingResult{r->peer_id, r->fingerprint, r->awaiting_local_approval,
                                 r->awaiting_remote_approval};
    } else {
      op.phase = operation_phases::kFailed;
      op.error = ErrorOf(r.error());
    }
  });
}

// ---- the host of a peer-session backend's authority ----

PeerNetState EnginePeerAuthHost::NetState() {
  std::lock_guard lock(core_.mu());
  return {life_.NetworkGenerationLocked(), life_.NetworkUpLocked()};
}

void EnginePeerAuthHost::WithNetStateLocked(const std::function<void(const PeerNetState&)>& fn) {
  std::lock_guard lock(core_.mu());
  fn({life_.NetworkGenerationLocked(), life_.NetworkUpLocked()});
}

uint64_t EnginePeerAuthHost::RuntimeGeneration() { return core_.lifecycle->RuntimeGeneration(); }

bool EnginePeerAuthHost::HistoryActive() {
  return core_.history_gate
      ->Enter(base::Context::Background(*core_.clock), HistoryAccess::kCreatedOrRunning)
      .has_value();
}

bool EnginePeerAuthHost::PairUsedBy(std::string_view backend_id, std::span<const uint8_t> proof,
                                    const identity::Digest& transcript) {
  return core_.pairing && core_.pairing->PairUsedBy(backend_id, proof, transcript);
}

void EnginePeerAuthHost::DeviceChanged(std::string_view device_id) {
  std::lock_guard lock(core_.mu());
  core_.events->PublishLocked({event_kinds::kDevices},
                              {ObjectRef{"device", std::string(device_id)}});
}

void EnginePeerAuthHost::RefreshPeerStates() {
  if (refresh_) refresh_();
}

void EnginePeerAuthHost::ReconnectRefused(std::string_view backend_id, std::string_view reached,
                                          std::string_view expected, std::string_view reason) {
  core_.hooks.Logf(
      base::LogLevel::kWarn, "peer.reconnect_refused",
      {{"backend", backend_id}, {"reached", reached}, {"expected", expected}, {"reason", reason}});
}

base::Status EnginePeerAuthHost::Introduced(std::string_view backend_id,
                                            std::string_view introducer_id,
                                            const std::vector<plugin::rpc::Candidate>& candidates) {
  return core_.pairing->Introduced(backend_id, introducer_id, candidates);
}

std::unique_ptr<PeerAuthHost> NewEnginePeerAuthHost(Core& core, LifecycleController& life,
                                                    std::function<void()> refresh) {
  return std::make_unique<EnginePeerAuthHost>(core, life, std::move(refresh));
}

// ---- the device directory neighbour ----

base::Result<std::optional<DeviceRecord>> ServiceDeviceDirectory::LoadDevice(std::string_view id) {
  auto d = service_->GetDevice(id);
  if (!d) {
    if (ErrorOf(d.error()).code == codes::kNotFound) return std::optional<DeviceRecord>();
    return base::Err(d.error());
  }
  return std::optional<DeviceRecord>(DeviceRecord{d->id, d->trust});
}

base::Result<std::vector<Device>> ServiceDeviceDirectory::DeviceList() {
  return service_->ListDevices();
}

void ServiceDeviceDirectory::RetryCandidates() {
  if (pairing_ != nullptr) pairing_->RetryCandidates();
}

PairingCodeState ServiceDeviceDirectory::PairingCodeLocked(int64_t now_ms) {
  if (pairing_ == nullptr) return {};
  return pairing_->CodeState(now_ms);
}

}  // namespace zuvi::engine
