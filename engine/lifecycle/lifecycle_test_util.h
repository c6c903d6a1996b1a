// Test helpers for the lifecycle: a host that only records the calls it gets, and a controller
// over it brought to a given state through its own calls.
//
// Thread safety: the host's record may be written from the controller's teardown and close
// threads and read from the test's.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/ranked_mutex.h"
#include "engine/core/hooks.h"
#include "engine/lifecycle/lifecycle.h"
#include "engine/lifecycle/lifecycle_host.h"

namespace zuvi::engine::testing {

// A host with nothing around it: every call only adds its name to the record ("Notify" calls add
// the event too, "NotifyPluginObservers app.shutdown"). The close steps that report an outcome
// fail with the error of their field when it is set.
class RecordingLifecycleHost final : public LifecycleHost {
 public:
  std::optional<base::Error> close_storage_error;
  std::optional<base::Error> release_lock_error;

  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  void LifecycleChangedLocked() override { Record("LifecycleChangedLocked"); }
  void RuntimeChangedLocked() override { Record("RuntimeChangedLocked"); }
  bool SyncEnabledLocked() override {
    Record("SyncEnabledLocked");
    return true;
  }
  void KillApplyTicketLocked() override { Record("KillApplyTicketLocked"); }
  void ResetObservationLocked() override { Record("ResetObservationLocked"); }
  void ReportCancelledApply(const base::Context&) override { Record("ReportCancelledApply"); }
  bool SupportsRuntimeGeneration() override {
    Record("SupportsRuntimeGeneration");
    return false;
  }
  bool AnyPeerBackend() override {
    Record("AnyPeerBackend");
    return false;
  }
  void SyncPeerStates(RuntimeState, uint64_t, bool) override { Record("SyncPeerStates"); }
  base::Result<std::optional<std::vector<uint8_t>>> StoredRuntimeGeneration() override {
    Record("StoredRuntimeGeneration");
    return std::optional<std::vector<uint8_t>>();
  }
  base::Status StoreRuntimeGeneration(const base::Context&, std::span<const uint8_t>) override {
    Record("StoreRuntimeGeneration");
    return {};
  }
  void StartEnrichment(const base::Context&) override { Record("StartEnrichment"); }
  void StopEnrichment() override { Record("StopEnrichment"); }
  void ReconcileRelay() override { Record("ReconcileRelay"); }
  void StopRelay() override { Record("StopRelay"); }
  void ArmHistoryTimers() override { Record("ArmHistoryTimers"); }
  void DisarmHistoryTimers() override { Record("DisarmHistoryTimers"); }
  void StopReceivedTimerLocked() override { Record("StopReceivedTimerLocked"); }
  void StopPairing() override { Record("StopPairing"); }
  void NotifyPluginObservers(std::string_view kind) override {
    Record("NotifyPluginObservers " + std::string(kind));
  }
  std::vector<std::shared_ptr<Subscription>> TakeSubscriptionsLocked() override {
    Record("TakeSubscriptionsLocked");
    return {};
  }
  std::vector<std::shared_ptr<ContentObj>> TakeReceivedLocked() override {
    Record("TakeReceivedLocked");
    return {};
  }
  void ReleaseReceived(const std::vector<std::shared_ptr<ContentObj>>&) override {
    Record("ReleaseReceived");
  }
  void FinishSubscriptions(const std::vector<std::shared_ptr<Subscription>>&) override {
    Record("FinishSubscriptions");
  }
  void StopPerf() override { Record("StopPerf"); }
  void ClosePlugins(const base::Context&) override { Record("ClosePlugins"); }
  void DropContent() override { Record("DropContent"); }
  void CloseFileCache() override { Record("CloseFileCache"); }
  void RemoveReceiveDir() override { Record("RemoveReceiveDir"); }
  base::Status CloseAudit() override {
    Record("CloseAudit");
    return {};
  }
  base::Status CloseStorage() override {
    Record("CloseStorage");
    if (close_storage_error) return base::Err(*close_storage_error);
    return {};
  }
  base::Status ReleaseDataDirLock() override {
    Record("ReleaseDataDirLock");
    if (release_lock_error) return base::Err(*release_lock_error);
    return {};
  }

 private:
  void Record(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

// A controller over a recording host, brought to life (created, running, stopping or stopped) and
// runtime through its own calls. Stopping holds the teardown with an operation in flight, which
// the destructor ends, so that the controller closes as it is destroyed. mu is the engine lock and
// must outlive the object.
class LifecycleAt {
 public:
  LifecycleAt(base::Clock& clock, base::RankedMutex& mu, Lifecycle life,
              RuntimeState runtime = RuntimeState::kActive)
      : life_(clock, mu, hooks_, false, host_) {
    const base::Context ctx = base::Context::Background(clock);
    if (runtime == RuntimeState::kSuspended) {
      EXPECT_TRUE(life_.SetRuntimeState(ctx, "suspended").has_value());
    }
    if (life == Lifecycle::kCreated) return;
    EXPECT_TRUE(life_.Start(ctx).has_value());
    if (life == Lifecycle::kStopping) {
      life_.AddOperation();
      held_ = true;
      auto [stop_ctx, cancel] = base::WithCancel(ctx);
      cancel();
      (void)life_.Stop(stop_ctx);  // begins the stop, which the operation holds
    } else if (life == Lifecycle::kStopped) {
      EXPECT_TRUE(life_.Stop(ctx).has_value());
    }
  }
  ~LifecycleAt() {
    if (held_) life_.OperationDone();
  }
  LifecycleAt(const LifecycleAt&) = delete;
  LifecycleAt& operator=(const LifecycleAt&) = delete;

  LifecycleController& get() { return life_; }
  RecordingLifecycleHost& host() { return host_; }

 private:
  RecordingLifecycleHost host_;
  Hooks hooks_;
  LifecycleController life_;
  bool held_ = false;
};

}  // namespace zuvi::engine::testing
