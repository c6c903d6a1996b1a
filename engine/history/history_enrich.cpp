#include "engine/history/history_enrich.h"

#include "engine/core/error.h"
#include "engine/history/history_items.h"
#include "internal/store/store.h"

namespace zuvi::engine {

base::Status HistoryEnricher::Enrich(const base::Context& ctx, const HistoryEnrichRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.Enter(ctx, HistoryAccess::kAny));
  if (req.history_id.empty()) return Fail(codes::kInvalidArgument, "history ID is required");
  const HistoryRunState state = host_.RunState();
  if (!state.running) return Fail(codes::kInvalidState, "the engine is not running");
  if (state.suspended) return Fail(codes::kSuspended, "the host suspended networking");
  base::Result<store::HistoryItem> item = db_.GetHistory(req.history_id, clock_.Now(), false);
  if (!item) return base::Err(HistoryStoreErr(item.error()));
  const uint64_t generation = nb_.AuditGeneration();
  return host_.RequestEnrichment(generation, req.history_id, item->Kind, item->Tags, req.plugin_id,
                                 req.force);
}

}  // namespace zuvi::engine
