// The engine's side of the relay transport (engine/relay_gate.h): the engine state copied under
// the engine lock, and the parts of the engine the relay uses, each forwarded over the engine
// state. Creation builds one and attaches the relay neighbour to it.
//
// Thread safety: as engine/relay_gate.h states for the interface.
#pragma once

#include "engine/relay_gate.h"

namespace zuvi::engine {

struct Core;
class LifecycleController;

class EngineRelayGate final : public RelayGate {
 public:
  // core and life must outlive the gate's calls.
  EngineRelayGate(Core& core, LifecycleController& life) : core_(core), life_(life) {}

  RelayEngineState State() override;
  base::Status Enter(const base::Context& ctx) override;
  base::Clock& clock() override;
  const Hooks& hooks() override;
  const ResourcePolicy& resources() override;
  store::Store& store() override;
  std::shared_ptr<const identity::Identity> identity() override;
  std::string InboxDir() override;
  bool TryReserveStored(int64_t n) override;
  void ReturnReserved(int64_t n) override;
  OperationTable& operations() override;
  uint64_t AuditGeneration() override;
  base::Result<bool> AllowedPeerOn(std::string_view instance_id,
                                   std::string_view device_id) override;
  void DeviceChanged(std::string_view device_id) override;

 private:
  Core& core_;
  LifecycleController& life_;
};

}  // namespace zuvi::engine
