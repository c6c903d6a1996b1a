#include "engine/history_enrich.h"

#include <mutex>

#include "engine/core/error.h"
#include "engine/history/history_items.h"
#include "internal/store/store.h"

namespace zuvi::engine {

base::Status EnrichHistoryOf(Core& core, LifecycleController& life, const base::Context& ctx,
                             const HistoryEnrichRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life.Enter(ctx));
  if (req.history_id.empty()) return Fail(codes::kInvalidArgument, "history ID is required");
  {
    std::lock_guard lock(core.mu());
    if (life.LifeLocked() != Lifecycle::kRunning) {
      return Fail(codes::kInvalidState, "the engine is not running");
    }
    if (life.RuntimeLocked() == RuntimeState::kSuspended) {
      return Fail(codes::kSuspended, "the host suspended networking");
    }
  }
  base::Result<store::HistoryItem> item =
      core.storage->Db().GetHistory(req.history_id, core.clock->Now(), false);
  if (!item) return base::Err(HistoryStoreErr(item.error()));
  const uint64_t generation = core.nb.audit->Generation();
  return core.nb.pipeline->RequestEnrichment(generation, req.history_id, item->Kind, item->Tags,
                                             req.plugin_id, req.force);
}

}  // namespace zuvi::engine
