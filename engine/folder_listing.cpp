#include "engine/folder_listing.h"

#include <memory>

#include "engine/core/error.h"
#include "engine/history/history_content.h"
#include "engine/history/history_gate.h"
#include "engine/history/history_items.h"

namespace zuvi::engine {

base::Result<FolderListing> ListHistoryFolderOf(Core& core,
                                                const base::Context& ctx,
                                                std::string_view history_id, int64_t limit) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, core.history_gate->Enter(ctx, HistoryAccess::kSettled));
  ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<ContentObj> c,
                        core.history_content->Load(history_id, false));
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
