// The engine's side of clipboard observation and apply: the call gate over its lifecycle, the
// engine state and changes over its events (ObserveGate), and captures as submissions, the held
// received items, stored history items, the plugin observers and the audit recorder as the
// component's neighbours (ObserveNeighbours). Creation builds one of each.
//
// Thread safety: as engine/observe/observe_gate.h states for the interfaces.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/observe/observe_gate.h"

namespace zuvi::engine {

struct Core;
class LifecycleController;

class EngineObserveGate final : public ObserveGate {
 public:
  // core and life must outlive the gate's calls.
  EngineObserveGate(Core& core, LifecycleController& life) : core_(core), life_(life) {}

  base::Result<CallGuard> Enter(const base::Context& ctx) override;
  ObserveEngineState StateLocked() override;
  void PublishApplyLocked(bool received) override;
  void PublishCapabilitiesLocked() override;
  void AddOperation() override;
  void OperationDone() override;

 private:
  Core& core_;
  LifecycleController& life_;
};

class EngineObserveNeighbours final : public ObserveNeighbours {
 public:
  // core must outlive the neighbours' calls; the core's neighbours are set before the first one.
  explicit EngineObserveNeighbours(Core& core) : core_(core) {}

  base::Result<std::shared_ptr<Capture>> StartCaptureLocked(const base::Context& run_ctx,
                                                            CaptureRequest req) override;
  std::optional<HeldForApply> FindHeldLocked(std::string_view receipt_id, int64_t now_ms) override;
  bool AutoApplySupersededLocked(const HeldReceipt& item, int64_t now_ms) override;
  void MarkHeldLocked(HeldReceipt& item, bool locked, std::string_view apply_state) override;
  void RescheduleReceivedLocked() override;
  base::Result<HistoryForApply> LoadHistory(const base::Context& ctx,
                                            std::string_view id) override;
  void NotifyObservers(std::string_view notice, const std::vector<std::string>& ids) override;
  uint64_t AuditGeneration() override;
  std::string HistoryTrace(uint64_t generation, std::string_view history_id,
                           const ContentObj* c) override;
  AuditIds BeginApply(const ApplyAuditStart& a) override;
  void FinishApply(const ApplyAuditFinish& a) override;

 private:
  Core& core_;
};

}  // namespace zuvi::engine
