#include "engine/folder_listing.h"

#include <memory>

#include "engine/core/error.h"
#include "engine/history/history_items.h"
#include "engine/history_content.h"
#include "engine/history_gate.h"

namespace zuvi::engine {

base::Result<FolderListing> ListHistoryFolderOf(Core& core, LifecycleController& life,
                                                const base::Context& ctx,
                                                std::string_view history_id, int64_t limit) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, HistoryGate(ctx, core, life, false, true));
  ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<ContentObj> c,
                        LoadHistoryContentFor(core, history_id, false));
  struct Unref {
    ContentStore& store;
    ContentObj& c;
    ~Unref() { store.Unref(c); }
  } drop{*core.content, *c};
  for (const PartRec& p : c->parts) {
    if (p.desc.mime != kDirectoryReferenceMIME) continue;
    auto* lister = dynamic_cast<FolderLister*>(p.src.get());
    if (lister == nullptr) return Fail(codes::kSourceChanged, "the folder is unavailable");
    return lister->ListFolder(ctx, limit);
  }
  return Fail(codes::kInvalidArgument, "the record is not a folder reference");
}

}  // namespace zuvi::engine
