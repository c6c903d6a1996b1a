#include "engine/history_annotations.h"

#include <algorithm>
#include <map>
#include <utility>

#include "engine/core/error.h"
#include "engine/history/history_items.h"
#include "engine/history_gate.h"
#include "engine/storage.h"
#include "internal/store/store.h"

namespace zuvi::engine {

base::Result<std::vector<HistoryAnnotation>> GetHistoryAnnotationsOf(Core& core,
                                                                     LifecycleController& life,
                                                                     const base::Context& ctx,
                                                                     std::string_view history_id) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, HistoryGate(ctx, core, life, false, true));
  if (history_id.empty()) return Fail(codes::kInvalidArgument, "history ID is required");
  base::Result<std::vector<store::Annotation>> stored =
      core.storage->Db().ListAnnotations(history_id, core.clock->Now());
  if (!stored) return base::Err(HistoryStoreErr(stored.error()));

  // The enrichers' ranks: their place in registration order, which live plugin changes keep
  // current.
  std::map<std::string, size_t, std::less<>> rank;
  for (std::string& id : core.nb.pipeline->EnricherIDs()) rank.emplace(std::move(id), rank.size());

  std::vector<HistoryAnnotation> out;
  out.reserve(stored->size());
  for (store::Annotation& a : *stored) {
    HistoryAnnotation h;
    h.plugin_id = std::move(a.PluginID);
    h.type = std::move(a.Type);
    h.plugin_version = std::move(a.PluginVersion);
    const std::string_view text(reinterpret_cast<const char*>(a.PayloadJSON.data()),
                                a.PayloadJSON.size());
    base::Result<base::json::Value> payload = base::json::Parse(text.empty() ? "null" : text);
    if (!payload) return Fail(codes::kUnavailable, "the history database failed");
    h.payload = std::move(*payload);
    for (const store::AnnotationAsset& asset : a.Assets) {
      h.assets.push_back(HistoryAnnotationAsset{asset.Key, asset.MIME, asset.ByteSize});
    }
    h.updated_at_ms = a.UpdatedMs;
    out.push_back(std::move(h));
  }
  const auto rank_of = [&](const std::string& id) {
    auto it = rank.find(id);
    return it == rank.end() ? rank.size() : it->second;
  };
  std::stable_sort(out.begin(), out.end(),
                   [&](const HistoryAnnotation& a, const HistoryAnnotation& b) {
                     const size_t ra = rank_of(a.plugin_id);
                     const size_t rb = rank_of(b.plugin_id);
                     if (ra != rb) return ra < rb;
                     // Plugins sharing the last rank go by ID; one plugin's types by name.
                     if (a.plugin_id != b.plugin_id) return a.plugin_id < b.plugin_id;
                     return a.type < b.type;
                   });
  return out;
}

base::Status EnrichHistoryOf(Core& core, LifecycleController& life, const base::Context& ctx,
                             const HistoryEnrichRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life.Enter(ctx));
  if (req.history_id.empty()) return Fail(codes::kInvalidArgument, "history ID is required");
  {
    std::lock_guard lock(core.mu());
    if (core.life != Lifecycle::kRunning) {
      return Fail(codes::kInvalidState, "the engine is not running");
    }
    if (core.runtime == RuntimeState::kSuspended) {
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
