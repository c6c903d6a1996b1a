// The engine's side of the devices, channel and pairing calls: the device service's host over the
// engine's events, audit recorder, hooks and peer-session backends (EngineDeviceHost), the channel
// calls' gate over the lifecycle and the plugin host's channel backends (EngineChannelGate), the
// pairing service's host over the lifecycle, settings and operations (EnginePairingHost), the
// host of each peer-session backend's authority (EnginePeerAuthHost), and the engine's device
// directory neighbour over the device service and pairing (ServiceDeviceDirectory). Creation
// builds one of each but the authority hosts, which the plugin host makes per backend.
//
// Thread safety: as engine/devices/device_host.h, engine/devices/channel_gate.h,
// engine/pairing/pairing.h, engine/pairing/peer_authority.h and neighbours.h state for the
// interfaces. The directory never takes the engine lock (it is called with it held).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/ranked_mutex.h"
#include "engine/devices/channel_gate.h"
#include "engine/devices/device_host.h"
#include "engine/neighbours.h"
#include "engine/pairing/pairing.h"
#include "engine/pairing/peer_authority.h"

namespace zuvi::engine {

struct Core;
class DeviceService;
class LifecycleController;

class EngineDeviceHost final : public DeviceHost {
 public:
  // core and life must outlive the host.
  EngineDeviceHost(Core& core, LifecycleController& life) : core_(core), life_(life) {}

  void DevicesChanged(std::string_view type, std::string_view id) override;
  uint64_t AuditGeneration() override;
  void RecordAudit(uint64_t generation, const DeviceAuditEvent& e) override;
  void ProductEvent(const base::Context& ctx, std::string_view name,
                    std::string_view result) override;
  void ForgetAutoApplied(std::string_view device_id) override;
  void SyncPeerStates() override;
  PeerLinkSnapshots LinkSnapshots() override;
  bool Connected(std::string_view instance_id, std::string_view device_id) override;
  void StopLanPeer(std::string_view instance_id, std::string_view device_id,
                   bool inbound_only) override;
  bool HasRelay() override;
  bool RelayRouteReady(std::string_view device_id) override;
  void RevokeRelayPeer(std::string_view device_id, bool forget) override;

 private:
  Core& core_;
  LifecycleController& life_;
};

class EngineChannelGate final : public ChannelGate {
 public:
  // core and life must outlive the gate.
  EngineChannelGate(Core& core, LifecycleController& life) : core_(core), life_(life) {}

  base::Result<CallGuard> EnterRead(const base::Context& ctx) override;
  base::Result<CallGuard> EnterChange(const base::Context& ctx) override;
  std::shared_ptr<ChannelBackend> ChannelBackendLocked(std::string_view id) override;
  std::unique_lock<base::RankedMutex> HoldPluginStart() override;

 private:
  Core& core_;
  LifecycleController& life_;
};

class EnginePairingHost final : public PairingHost {
 public:
  // core and life must outlive the host.
  EnginePairingHost(Core& core, LifecycleController& life) : core_(core), life_(life) {}

  base::Status CheckRunning() override;
  std::optional<base::Context> RunContext() override;
  bool BeginWork() override;
  void EndWork() override;
  void PairingCodeChanged() override;
  std::string RendezvousURL() override;
  std::vector<PairingBackend> Backends() override;
  void SyncPeerStates() override;
  base::Result<StartedPairing> StartPairingOp(std::string_view request_id,
                                              const identity::Digest& hash,
                                              std::string_view first_phase) override;
  void SetPairingPhase(std::string_view id, std::string_view phase) override;
  void FinishPairing(std::string_view id, const base::Result<PairingOutcome>& r) override;
  bool IntroductionsEnabled() override;
  void CandidatesChanged(std::string_view device_id) override;

 private:
  Core& core_;
  LifecycleController& life_;
};

class EnginePeerAuthHost final : public PeerAuthHost {
 public:
  // refresh asks the authority's backend for a deferred refresh of its peer states; core and life
  // must outlive the host.
  EnginePeerAuthHost(Core& core, LifecycleController& life, std::function<void()> refresh)
      : core_(core), life_(life), refresh_(std::move(refresh)) {}

  PeerNetState NetState() override;
  void WithNetStateLocked(const std::function<void(const PeerNetState&)>& fn) override;
  uint64_t RuntimeGeneration() override;
  bool HistoryActive() override;
  bool PairUsedBy(std::string_view backend_id, std::span<const uint8_t> proof,
                  const identity::Digest& transcript) override;
  void DeviceChanged(std::string_view device_id) override;
  void RefreshPeerStates() override;
  void ReconnectRefused(std::string_view backend_id, std::string_view reached,
                        std::string_view expected, std::string_view reason) override;
  base::Status Introduced(std::string_view backend_id, std::string_view introducer_id,
                          const std::vector<plugin::rpc::Candidate>& candidates) override;

 private:
  Core& core_;
  LifecycleController& life_;
  std::function<void()> refresh_;
};

// The host of one peer-session backend's authority (the plugin host makes one per backend).
std::unique_ptr<PeerAuthHost> NewEnginePeerAuthHost(Core& core, LifecycleController& life,
                                                    std::function<void()> refresh);

// The device directory neighbour reading through the device service; its pairing-code state and
// candidate retries come from the pairing service once AttachPairing gave it one.
class ServiceDeviceDirectory final : public DeviceDirectory {
 public:
  explicit ServiceDeviceDirectory(std::shared_ptr<DeviceService> service)
      : service_(std::move(service)) {}

  // During creation, before any call: the pairing service, which must outlive the directory's
  // calls.
  void AttachPairing(Pairing& pairing) { pairing_ = &pairing; }

  base::Result<std::optional<DeviceRecord>> LoadDevice(std::string_view id) override;
  base::Result<std::vector<Device>> DeviceList() override;
  void RetryCandidates() override;
  PairingCodeState PairingCodeLocked(int64_t now_ms) override;

 private:
  std::shared_ptr<DeviceService> service_;
  Pairing* pairing_ = nullptr;
};

}  // namespace zuvi::engine
