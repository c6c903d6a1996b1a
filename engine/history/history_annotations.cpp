#include "engine/history/history_annotations.h"

#include <algorithm>
#include <map>
#include <utility>

#include "engine/core/error.h"
#include "engine/history/history_gate.h"
#include "engine/history/history_items.h"
#include "internal/store/store.h"

namespace zuvi::engine {

base::Result<std::vector<HistoryAnnotation>> HistoryAnnotationReader::List(
    const base::Context& ctx, std::string_view history_id) const {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.Enter(ctx, HistoryAccess::kSettled));
  if (history_id.empty()) return Fail(codes::kInvalidArgument, "history ID is required");
  base::Result<std::vector<store::Annotation>> stored =
      db_.ListAnnotations(history_id, clock_.Now());
  if (!stored) return base::Err(HistoryStoreErr(stored.error()));

  // The enrichers' ranks: their place in registration order, which live plugin changes keep
  // current.
  std::map<std::string, size_t, std::less<>> rank;
  for (std::string& id : neighbours_.EnricherIDs()) rank.emplace(std::move(id), rank.size());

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

}  // namespace zuvi::engine
