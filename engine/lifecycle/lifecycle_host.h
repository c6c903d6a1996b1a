// What the lifecycle's start, stop, suspend, resume and close sequences ask of the engine around
// them: the changes they publish, the clipboard's ticket and observation, the peer backends and
// the stored runtime generation, the services of a run, and the parts the close sequence finishes
// and releases. The engine implements it in engine/lifecycle_host.h.
//
// Thread safety: every method may be called from any thread. Methods ending in Locked REQUIRE the
// engine lock `mu` held and must not take it; the others are called without it, except where a
// method says otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/lifecycle/lifecycle_state.h"

namespace zuvi::engine {

class Subscription;
struct ContentObj;

class LifecycleHost {
 public:
  virtual ~LifecycleHost() = default;

  // ---- changes and settings, under mu ----
  // Publishes a "lifecycle" change.
  virtual void LifecycleChangedLocked() = 0;
  // Publishes the "runtime" and "capabilities" changes of a new runtime state.
  virtual void RuntimeChangedLocked() = 0;
  // Whether sync is on in the settings now.
  virtual bool SyncEnabledLocked() = 0;

  // ---- the clipboard ----
  // Ends the live apply ticket; its cancelled diagnostic follows from ReportCancelledApply.
  virtual void KillApplyTicketLocked() = 0;
  // Forgets the observation state, so that the host starts a new observation epoch.
  virtual void ResetObservationLocked() = 0;
  // Reports the apply a killed ticket cancelled, if any. Call with no lock held.
  virtual void ReportCancelledApply(const base::Context& ctx) = 0;

  // ---- the peer backends ----
  // Whether a peer backend uses the stored runtime generation. Called under mu.
  virtual bool SupportsRuntimeGeneration() = 0;
  // Whether any peer-to-peer backend is installed. Called under mu.
  virtual bool AnyPeerBackend() = 0;
  // Pushes the run state to every peer-session backend.
  virtual void SyncPeerStates(RuntimeState runtime, uint64_t network_generation, bool run) = 0;
  // The stored runtime generation (nullopt when none was stored), and storing a new one durably.
  // Called under mu.
  virtual base::Result<std::optional<std::vector<uint8_t>>> StoredRuntimeGeneration() = 0;
  virtual base::Status StoreRuntimeGeneration(const base::Context& ctx,
                                              std::span<const uint8_t> bytes) = 0;

  // ---- the services of a run ----
  virtual void StartEnrichment(const base::Context& run_ctx) = 0;
  virtual void StopEnrichment() = 0;
  virtual void ReconcileRelay() = 0;
  virtual void StopRelay() = 0;
  virtual void ArmHistoryTimers() = 0;
  virtual void DisarmHistoryTimers() = 0;
  // Stops the held received items' expiry timer.
  virtual void StopReceivedTimerLocked() = 0;
  // Stops pairing's codes and joins, if pairing exists.
  virtual void StopPairing() = 0;
  // Hands an engine event ("app.started", "app.shutdown") to the plugin observers.
  virtual void NotifyPluginObservers(std::string_view kind) = 0;

  // ---- the close sequence, in the order it calls them ----
  // Takes every subscription and every held received item out of the engine.
  [[nodiscard]] virtual std::vector<std::shared_ptr<Subscription>> TakeSubscriptionsLocked() = 0;
  [[nodiscard]] virtual std::vector<std::shared_ptr<ContentObj>> TakeReceivedLocked() = 0;
  // Drops the content references the held received items kept.
  virtual void ReleaseReceived(const std::vector<std::shared_ptr<ContentObj>>& held) = 0;
  // Ends the subscriptions taken, so that their readers see the end.
  virtual void FinishSubscriptions(const std::vector<std::shared_ptr<Subscription>>& subs) = 0;
  // Stops the performance sampler, then closes the plugins.
  virtual void StopPerf() = 0;
  virtual void ClosePlugins(const base::Context& ctx) = 0;
  // Drops the content store's content, closes the received-file cache and removes the receive
  // directory of the inbox.
  virtual void DropContent() = 0;
  virtual void CloseFileCache() = 0;
  virtual void RemoveReceiveDir() = 0;
  // Closes the audit recorder and the store, each reporting whether the close was confirmed.
  virtual base::Status CloseAudit() = 0;
  virtual base::Status CloseStorage() = 0;
  // Releases the data directory's lock, when it is held.
  virtual base::Status ReleaseDataDirLock() = 0;
};

}  // namespace zuvi::engine
