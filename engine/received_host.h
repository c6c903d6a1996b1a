// The engine's side of the received-item, received-file and folder calls: the call gate over its
// lifecycle (ReceivedGate), and the settings, the backends' effective policies, the host's
// capabilities and the automatic-apply record as the received calls' neighbours
// (ReceivedNeighbours). Creation builds one of each.
//
// Thread safety: as engine/received/received_gate.h states for the interfaces.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "engine/received/received_gate.h"

namespace zuvi::engine {

struct Core;
class LifecycleController;

class EngineReceivedGate final : public ReceivedGate {
 public:
  // core and life must outlive the gate's calls.
  EngineReceivedGate(Core& core, LifecycleController& life) : core_(core), life_(life) {}

  base::Result<CallGuard> Enter(const base::Context& ctx) override;
  bool Closed() override;

 private:
  Core& core_;
  LifecycleController& life_;
};

class EngineReceivedNeighbours final : public ReceivedNeighbours {
 public:
  // core must outlive the neighbours' calls.
  explicit EngineReceivedNeighbours(Core& core) : core_(core) {}

  DirectorySendPolicy DirectorySend() override;
  bool AppliableLocked(const ContentObj& c, std::string_view backend) override;
  bool AllowsImagesLocked(std::string_view backend) override;
  uint64_t LastAutoAppliedSeqLocked(std::string_view peer_id) override;

 private:
  Core& core_;
};

}  // namespace zuvi::engine
