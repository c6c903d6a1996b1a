// The facade's calls on sync backends and held received items; the work is sync dispatch's
// (Neighbours::dispatch, Neighbours::received).
#include "engine/engine.h"

#include <mutex>

#include "engine/content/content_import.h"
#include "engine/received_items.h"

namespace zuvi::engine {

base::Result<std::vector<SyncBackendInfo>> Engine::ListSyncBackends(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  std::lock_guard lock(core_->mu());
  return core_->nb.dispatch->BackendsLocked();
}

base::Result<std::vector<ReceivedContent>> Engine::ListReceived(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  std::lock_guard lock(core_->mu());
  return ReceivedLocked(*core_, core_->clock->Now());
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

base::Status Engine::DismissReceived(const base::Context& ctx, std::string_view receipt_id) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  return core_->nb.received->Dismiss(receipt_id);
}

}  // namespace zuvi::engine
