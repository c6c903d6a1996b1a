// The facade's calls on sync backends; the work is sync dispatch's (Neighbours::dispatch). The
// calls on held received items are in engine_received.cpp.
#include "engine/core.h"
#include "engine/engine.h"

#include <mutex>

#include "engine/content/content_import.h"

namespace zuvi::engine {

base::Result<std::vector<SyncBackendInfo>> Engine::ListSyncBackends(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  std::lock_guard lock(core_->mu());
  return core_->nb.dispatch->BackendsLocked();
}

base::Result<bool> Engine::WantsClipboardFileImage(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  return core_->import_policy->WantsFileImage();
}

base::Result<TransferInbox> Engine::AdmitTransfer(const base::Context& ctx,
                                                  const TransferOffer& offer) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  return core_->nb.dispatch->AdmitTransfer(ctx, offer);
}

base::Status Engine::RefreshRelay(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  return core_->nb.relay->Refresh(ctx);
}

void Engine::NotifyRelayAuthChanged() { core_->nb.relay->NotifyAuthChanged(); }

}  // namespace zuvi::engine
