// The engine's side of the lifecycle's sequences (engine/lifecycle/lifecycle_host.h): its changes
// over the events, the settings it reads, the clipboard, the peer backends and the stored runtime
// generation, the services of a run, and what the close sequence finishes and releases, each over
// the engine's state. Creation builds one, before the lifecycle controller.
//
// Thread safety: as engine/lifecycle/lifecycle_host.h states for the interface.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/lifecycle/lifecycle_host.h"

namespace zuvi::engine {

struct Core;

class EngineLifecycleHost final : public LifecycleHost {
 public:
  // core must outlive the host's calls.
  explicit EngineLifecycleHost(Core& core) : core_(core) {}

  void LifecycleChangedLocked() override;
  void RuntimeChangedLocked() override;
  bool SyncEnabledLocked() override;
  void KillApplyTicketLocked() override;
  void ResetObservationLocked() override;
  void ReportCancelledApply(const base::Context& ctx) override;
  bool SupportsRuntimeGeneration() override;
  bool AnyPeerBackend() override;
  void SyncPeerStates(RuntimeState runtime, uint64_t network_generation, bool run) override;
  base::Result<std::optional<std::vector<uint8_t>>> StoredRuntimeGeneration() override;
  base::Status StoreRuntimeGeneration(const base::Context& ctx,
                                      std::span<const uint8_t> bytes) override;
  void StartEnrichment(const base::Context& run_ctx) override;
  void StopEnrichment() override;
  void ReconcileRelay() override;
  void StopRelay() override;
  void ArmHistoryTimers() override;
  void DisarmHistoryTimers() override;
  void StopReceivedTimerLocked() override;
  void StopPairing() override;
  void NotifyPluginObservers(std::string_view kind) override;
  std::vector<std::shared_ptr<Subscription>> TakeSubscriptionsLocked() override;
  std::vector<std::shared_ptr<ContentObj>> TakeReceivedLocked() override;
  void ReleaseReceived(const std::vector<std::shared_ptr<ContentObj>>& held) override;
  void FinishSubscriptions(const std::vector<std::shared_ptr<Subscription>>& subs) override;
  void StopPerf() override;
  void ClosePlugins(const base::Context& ctx) override;
  void DropContent() override;
  void CloseFileCache() override;
  void RemoveReceiveDir() override;
  base::Status CloseAudit() override;
  base::Status CloseStorage() override;
  base::Status ReleaseDataDirLock() override;

 private:
  Core& core_;
};

}  // namespace zuvi::engine
