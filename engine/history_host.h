// The engine's side of the history calls: the call gate over its lifecycle with the "history"
// change over its events (HistoryGate), and the plugin observers, the audit recorder and the
// enrichers as the history's neighbours (HistoryNeighbours); for the writing side the send
// operations (HistorySyncOperations). Creation builds one of each.
//
// Thread safety: as engine/history/history_gate.h and history_write_gate.h state for the
// interfaces.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/history/history_gate.h"
#include "engine/history/history_write_gate.h"

namespace zuvi::engine {

struct Core;
class LifecycleController;

class EngineHistoryGate final : public HistoryGate {
 public:
  // core and life must outlive the gate's calls.
  EngineHistoryGate(Core& core, LifecycleController& life) : core_(core), life_(life) {}

  base::Result<CallGuard> Enter(const base::Context& ctx, HistoryAccess access) override;
  void Changed(std::span<const std::string> ids) override;

 private:
  Core& core_;
  LifecycleController& life_;
};

class EngineHistoryNeighbours final : public HistoryNeighbours {
 public:
  // core must outlive the neighbours' calls; its neighbours are set before the first one.
  explicit EngineHistoryNeighbours(Core& core) : core_(core) {}

  void NotifyObservers(std::string_view notice, const std::vector<std::string>& ids) override;
  uint64_t AuditGeneration() override;
  void AuditDeleted(uint64_t generation, std::string_view id) override;
  std::vector<std::string> EnricherIDs() override;

 private:
  Core& core_;
};

class EngineHistorySyncOperations final : public HistorySyncOperations {
 public:
  // core must outlive the calls.
  explicit EngineHistorySyncOperations(Core& core) : core_(core) {}

  std::vector<TargetStatus> LinkItem(std::string_view history_id, std::string_view operation_id,
                                     const std::vector<BackendSubmissionResult>& results) override;

 private:
  Core& core_;
};

}  // namespace zuvi::engine
