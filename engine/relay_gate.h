// What the relay transport (engine/relay/) asks of the engine around it: the engine state it
// copies under the engine lock (lifecycle, runtime state, settings, network flag, run context),
// the store, the device identity, the operations table's receive side, the audit generation,
// peer authorisation and the "devices" change. The engine implements it in engine/relay_host.h;
// creation attaches the relay to it.
//
// Thread safety: every method may be called from any thread without the engine lock; none is
// called with it. The relay never holds its own locks across these calls. The references
// returned stay valid for as long as the gate.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "engine/core/hooks.h"
#include "engine/core/settings.h"
#include "engine/state.h"

namespace zuvi::store {
class Store;
}
namespace zuvi::identity {
class Identity;
}

namespace zuvi::engine {

class OperationTable;  // submit/operations.h

// The engine's state as the relay reads it, copied under the engine lock.
struct RelayEngineState {
  bool network_up = false;
  Lifecycle life = Lifecycle::kStopped;
  RuntimeState runtime = RuntimeState::kActive;
  Settings settings;
  std::optional<base::Context> run_ctx;  // present while the engine runs
};

class RelayGate {
 public:
  virtual ~RelayGate() = default;

  virtual RelayEngineState State() = 0;
  // Enters the engine for one call: the call guard's refusal (no context, ended, closed).
  virtual base::Status Enter(const base::Context& ctx) = 0;

  virtual base::Clock& clock() = 0;
  virtual const Hooks& hooks() = 0;
  virtual const ResourcePolicy& resources() = 0;
  virtual store::Store& store() = 0;
  virtual std::shared_ptr<const identity::Identity> identity() = 0;
  // The engine's inbox directory (absolute).
  virtual std::string InboxDir() = 0;
  // Reserves n bytes of the stored-content budget without evicting (false: refused), and gives
  // back bytes reserved so.
  virtual bool TryReserveStored(int64_t n) = 0;
  virtual void ReturnReserved(int64_t n) = 0;
  virtual OperationTable& operations() = 0;
  // The audit recorder's generation; 0 without a recorder.
  virtual uint64_t AuditGeneration() = 0;
  // Whether the device is trusted with an authorised binding on the backend instance.
  virtual base::Result<bool> AllowedPeerOn(std::string_view instance_id,
                                           std::string_view device_id) = 0;
  // Publishes one "devices" change naming the device.
  virtual void DeviceChanged(std::string_view device_id) = 0;
};

}  // namespace zuvi::engine
