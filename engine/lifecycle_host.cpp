#include "engine/lifecycle_host.h"

#include <filesystem>
#include <string>

#include "base/fs.h"
#include "engine/core.h"
#include "engine/core/inbox.h"
#include "engine/events.h"

namespace zuvi::engine {

void EngineLifecycleHost::LifecycleChangedLocked() {
  core_.events->PublishLocked({event_kinds::kLifecycle});
}

void EngineLifecycleHost::RuntimeChangedLocked() {
  core_.events->PublishLocked({event_kinds::kRuntime, event_kinds::kCapabilities});
}

bool EngineLifecycleHost::SyncEnabledLocked() { return core_.settings->ValueLocked().sync.enabled; }

void EngineLifecycleHost::KillApplyTicketLocked() { core_.clipboard->KillTicketLocked(); }

void EngineLifecycleHost::ResetObservationLocked() { core_.clipboard->ResetObservationLocked(); }

void EngineLifecycleHost::ReportCancelledApply(const base::Context& ctx) {
  core_.clipboard->EmitCancelledApply(ctx);
}

bool EngineLifecycleHost::SupportsRuntimeGeneration() {
  return core_.nb.peers->SupportsRuntimeGeneration();
}

bool EngineLifecycleHost::AnyPeerBackend() { return core_.nb.peers->Any(); }

void EngineLifecycleHost::SyncPeerStates(RuntimeState runtime, uint64_t network_generation,
                                         bool run) {
  core_.nb.peers->SyncPeerStates(PeerRunState{runtime, network_generation, run});
}

base::Result<std::optional<std::vector<uint8_t>>> EngineLifecycleHost::StoredRuntimeGeneration() {
  return core_.storage->Meta(kMetaRuntimeGeneration);
}

base::Status EngineLifecycleHost::StoreRuntimeGeneration(const base::Context& ctx,
                                                         std::span<const uint8_t> bytes) {
  return core_.storage->SetMetaDurable(ctx, kMetaRuntimeGeneration, bytes);
}

void EngineLifecycleHost::StartEnrichment(const base::Context& run_ctx) {
  core_.nb.enrichment->Start(run_ctx);
}

void EngineLifecycleHost::StopEnrichment() { core_.nb.enrichment->Stop(); }

void EngineLifecycleHost::ReconcileRelay() { core_.nb.relay->Reconcile(); }

void EngineLifecycleHost::StopRelay() { core_.nb.relay->Stop(); }

void EngineLifecycleHost::ArmHistoryTimers() { core_.nb.history_timers->Arm(); }

void EngineLifecycleHost::DisarmHistoryTimers() { core_.nb.history_timers->Disarm(); }

void EngineLifecycleHost::StopReceivedTimerLocked() { core_.nb.received->StopTimerLocked(); }

void EngineLifecycleHost::StopPairing() {
  if (core_.pairing) core_.pairing->Stop();
}

void EngineLifecycleHost::NotifyPluginObservers(std::string_view kind) {
  core_.nb.plugins->NotifyObservers(kind, {""});
}

std::vector<std::shared_ptr<Subscription>> EngineLifecycleHost::TakeSubscriptionsLocked() {
  return core_.events->TakeAllLocked();
}

std::vector<std::shared_ptr<ContentObj>> EngineLifecycleHost::TakeReceivedLocked() {
  return core_.nb.received->TakeAllLocked();
}

void EngineLifecycleHost::ReleaseReceived(const std::vector<std::shared_ptr<ContentObj>>& held) {
  for (const std::shared_ptr<ContentObj>& c : held) {
    if (c) core_.content->Unref(*c);
  }
}

void EngineLifecycleHost::FinishSubscriptions(
    const std::vector<std::shared_ptr<Subscription>>& subs) {
  EventHub::FinishAll(subs);
}

void EngineLifecycleHost::StopPerf() { core_.nb.perf->Stop(); }

void EngineLifecycleHost::ClosePlugins(const base::Context& ctx) { core_.nb.plugins->Close(ctx); }

void EngineLifecycleHost::DropContent() { core_.content->DropContent(); }

void EngineLifecycleHost::CloseFileCache() {
  if (core_.cache) core_.cache->Close();
}

void EngineLifecycleHost::RemoveReceiveDir() {
  if (core_.inbox_dir.empty()) return;
  (void)base::RemoveAll((std::filesystem::path(core_.inbox_dir) / kReceiveDirName).string());
}

base::Status EngineLifecycleHost::CloseAudit() { return core_.nb.audit->Close(); }

base::Status EngineLifecycleHost::CloseStorage() {
  if (!core_.storage) return {};
  return core_.storage->Close();
}

base::Status EngineLifecycleHost::ReleaseDataDirLock() {
  if (!core_.lock.held()) return {};
  return core_.lock.Release();
}

}  // namespace zuvi::engine
