// The public operations of the received-file cache.
#include "engine/engine.h"
#include "engine/history/file_cache.h"
#include "engine/history_cleanup.h"

namespace zuvi::engine {

base::Result<FileCacheState> Engine::GetFileCacheState(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  if (!core_->cache) return FileCacheState{};
  return core_->cache->State();
}

base::Status Engine::ReconcileClipboardFiles(const base::Context& ctx,
                                             std::span<const std::string> paths) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  if (!core_->cache) return {};
  if (core_->cache->Reconcile(paths)) StartupCleanup(*core_);
  core_->cache->Reap();
  return {};
}

}  // namespace zuvi::engine
