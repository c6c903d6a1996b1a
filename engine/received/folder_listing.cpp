#include "engine/received/folder_listing.h"

#include <memory>

#include "engine/core/error.h"
#include "engine/history/history_items.h"

namespace zuvi::engine {

base::Result<FolderListing> FolderListings::List(const base::Context& ctx,
                                                 std::string_view history_id, int64_t limit) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.Enter(ctx, HistoryAccess::kSettled));
  ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<ContentObj> c, loader_.Load(history_id, false));
  struct Unref {
    ContentStore& store;
    ContentObj& c;
    ~Unref() { store.Unref(c); }
  } drop{content_, *c};
  for (const PartRec& p : c->parts) {
    if (p.desc.mime != kDirectoryReferenceMIME) continue;
    auto* lister = dynamic_cast<FolderLister*>(p.src.get());
    if (lister == nullptr) return Fail(codes::kSourceChanged, "the folder is unavailable");
    return lister->ListFolder(ctx, limit);
  }
  return Fail(codes::kInvalidArgument, "the record is not a folder reference");
}

}  // namespace zuvi::engine
