// The Engine's history calls: each forwards to the history component that owns it.
#include "engine/core.h"
#include "engine/engine.h"
#include "engine/history/file_cache.h"
#include "engine/history/history_annotation_asset.h"
#include "engine/history/history_annotations.h"
#include "engine/history/history_cleanup.h"
#include "engine/history/history_import.h"
#include "engine/history/history_list.h"
#include "engine/history/history_search.h"
#include "engine/history/persist.h"

namespace zuvi::engine {

void Engine::RecordCaptureLostForSpace() {
  if (core_->writer) core_->writer->LostForSpace();
}

base::Result<HistoryItem> Engine::GetItem(const base::Context& ctx, std::string_view id) {
  return core_->items->GetItem(ctx, id);
}

base::Result<HistoryPage> Engine::ListHistory(const base::Context& ctx,
                                              const ListHistoryRequest& req) {
  return core_->items->ListHistory(ctx, req);
}

base::Result<HistoryItem> Engine::UpdateItem(const base::Context& ctx,
                                             const UpdateItemRequest& req) {
  return core_->items->UpdateItem(ctx, req);
}

base::Status Engine::DeleteItem(const base::Context& ctx, const DeleteItemRequest& req) {
  return core_->items->DeleteItem(ctx, req);
}

base::Result<std::vector<DeleteOutcome>> Engine::DeleteItems(
    const base::Context& ctx, std::span<const DeleteItemRequest> items) {
  return core_->items->DeleteItems(ctx, items);
}

base::Result<HistorySearchPage> Engine::SearchHistory(const base::Context& ctx,
                                                      const HistorySearchRequest& req) {
  return core_->search->SearchHistory(ctx, req);
}

base::Result<HistorySearchCounts> Engine::CountHistorySearches(
    const base::Context& ctx, const HistorySearchCountsRequest& req) {
  return core_->search->CountHistorySearches(ctx, req);
}

base::Result<HistorySearchCandidatesPage> Engine::ListHistorySearchCandidates(
    const base::Context& ctx, const HistorySearchCandidatesRequest& req) {
  return core_->search->ListHistorySearchCandidates(ctx, req);
}

base::Result<std::optional<std::string>> Engine::LookupHistoryImport(const base::Context& ctx,
                                                                     std::string_view source,
                                                                     std::string_view record_id) {
  return core_->history_import->Lookup(ctx, source, record_id);
}

base::Result<HistoryImportResult> Engine::ImportHistory(const base::Context& ctx,
                                                        const HistoryImportRequest& req) {
  return core_->history_import->Import(ctx, req);
}

base::Status Engine::ImportHistoryTags(const base::Context& ctx,
                                       const std::vector<std::string>& tags) {
  return core_->history_import->ImportTags(ctx, tags);
}

base::Result<std::vector<std::string>> Engine::ListHistoryTags(const base::Context& ctx) {
  return core_->history_import->ListTags(ctx);
}

base::Result<std::vector<HistoryAnnotation>> Engine::GetHistoryAnnotations(
    const base::Context& ctx, std::string_view history_id) {
  return core_->annotations->List(ctx, history_id);
}

base::Status Engine::EnrichHistory(const base::Context& ctx, const HistoryEnrichRequest& req) {
  return core_->enricher->Enrich(ctx, req);
}

base::Result<OpenedAnnotationAsset> Engine::OpenHistoryAnnotationAsset(const base::Context& ctx,
                                                                       std::string_view history_id,
                                                                       std::string_view plugin_id,
                                                                       std::string_view type,
                                                                       std::string_view key) {
  return core_->annotations->OpenAsset(ctx, history_id, plugin_id, type, key);
}

base::Result<RestoreSyncResult> Engine::SyncRestoredHistory(const base::Context& ctx,
                                                            std::string_view apply_token,
                                                            std::string_view lease_id) {
  return core_->restore->SyncRestored(ctx, apply_token, lease_id);
}

base::Result<FileCacheState> Engine::GetFileCacheState(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  if (!core_->cache) return FileCacheState{};
  return core_->cache->State();
}

base::Status Engine::ReconcileClipboardFiles(const base::Context& ctx,
                                             std::span<const std::string> paths) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  if (!core_->cache) return {};
  if (core_->cache->Reconcile(paths)) StartupCleanup(*core_->cleanup, *core_->budget);
  core_->cache->Reap();
  return {};
}

}  // namespace zuvi::engine
