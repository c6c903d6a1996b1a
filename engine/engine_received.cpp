// The Engine's calls on held received items, folder snapshots on disk and host folders: each
// forwards to the received component that owns it (engine/received/), or to the holder of the
// received items (Neighbours::received).
#include "engine/core.h"
#include "engine/engine.h"

#include <mutex>

#include "engine/received/directory_view.h"
#include "engine/received/folder_listing.h"
#include "engine/received/received_reader.h"

namespace zuvi::engine {

base::Result<std::vector<std::string>> Engine::DirectoryPaths(const base::Context& ctx,
                                                              std::string_view lease_id) {
  return core_->directory_views->Paths(ctx, lease_id);
}

base::Result<std::vector<std::string>> Engine::DirectoryReferences(const base::Context& ctx,
                                                                   std::string_view lease_id) {
  return core_->directory_views->References(ctx, lease_id);
}

base::Result<FolderListing> Engine::ListHistoryFolder(const base::Context& ctx,
                                                      std::string_view history_id, int64_t limit) {
  return core_->folder_listings->List(ctx, history_id, limit);
}

base::Result<std::vector<ReceivedContent>> Engine::ListReceived(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  std::lock_guard lock(core_->mu());
  return core_->received_reader->ListLocked(core_->clock->Now());
}

base::Status Engine::DismissReceived(const base::Context& ctx, std::string_view receipt_id) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  return core_->nb.received->Dismiss(receipt_id);
}

}  // namespace zuvi::engine
