// The engine's side of the submission and operation calls: the call gate, the lifecycle state and
// the "operations" change over its lifecycle and events (SubmitGate), and the audit recorder, the
// devices, the history's sync state and the submission run as their neighbours
// (SubmitNeighbours). Creation builds one of each.
//
// Thread safety: as engine/submit/submit_gate.h states for the interfaces.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/submit/submit_gate.h"

namespace zuvi::engine {

struct Core;
class LifecycleController;

class EngineSubmitGate final : public SubmitGate {
 public:
  // core and life must outlive the gate's calls.
  EngineSubmitGate(Core& core, LifecycleController& life) : core_(core), life_(life) {}

  base::Result<CallGuard> Enter(const base::Context& ctx) override;
  bool Closing() override;
  SubmitRunState RunStateLocked() override;
  void AddOperation() override;
  void OperationDone() override;
  void OperationChangedLocked(std::string_view operation_id) override;

 private:
  Core& core_;
  LifecycleController& life_;
};

class EngineSubmitNeighbours final : public SubmitNeighbours {
 public:
  // core and life must outlive the neighbours' calls; the core's neighbours are set before the
  // first one.
  EngineSubmitNeighbours(Core& core, LifecycleController& life) : core_(core), life_(life) {}

  uint64_t AuditGeneration() override;
  void AuditOpFinished(std::string_view trace_id, std::string_view attempt_id,
                       const Operation& op) override;
  void RecordSync(std::string_view history_id, const std::vector<BackendSubmissionResult>& results,
                  const std::vector<TargetStatus>& targets) override;
  bool TargetFinished(std::string_view state) override;
  std::optional<std::string> DeviceTrust(std::string_view device_id) override;
  void StartRun(base::Context ctx, std::shared_ptr<SubmissionEntry> entry,
                std::shared_ptr<ContentObj> content, SubmitRequest req) override;

 private:
  Core& core_;
  LifecycleController& life_;
};

}  // namespace zuvi::engine
