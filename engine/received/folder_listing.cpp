#include "engine/received/folder_listing.h"

#include <memory>
#include <vector>

#include "engine/core/error.h"
#include "engine/history/history_items.h"

namespace zuvi::engine {

namespace {

// The folders of several directory references as one listing: each folder as an entry named by
// its part's name, followed by its own entries beneath it; limit bounds the whole listing.
base::Result<FolderListing> ListEach(const base::Context& ctx,
                                     const std::vector<const PartRec*>& folders, int64_t limit) {
  FolderListing out;
  for (const PartRec* p : folders) {
    const int64_t room = limit - static_cast<int64_t>(out.entries.size());
    if (room <= 0) {
      out.truncated = true;
      break;
    }
    auto* lister = dynamic_cast<FolderLister*>(p->src.get());
    if (lister == nullptr) return Fail(codes::kSourceChanged, "the folder is unavailable");
    ZUVI_ASSIGN_OR_RETURN(FolderListing page, lister->ListFolder(ctx, room - 1));
    out.entries.push_back({p->desc.name, true, 0});
    for (FolderEntry& e : page.entries) {
      e.name = p->desc.name + "/" + e.name;
      out.entries.push_back(std::move(e));
    }
    if (page.truncated) {
      out.truncated = true;
      break;
    }
  }
  return out;
}

}  // namespace

base::Result<FolderListing> FolderListings::List(const base::Context& ctx,
                                                 std::string_view history_id, int64_t limit) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.Enter(ctx, HistoryAccess::kSettled));
  ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<ContentObj> c, loader_.Load(history_id, false));
  struct Unref {
    ContentStore& store;
    ContentObj& c;
    ~Unref() { store.Unref(c); }
  } drop{content_, *c};
  std::vector<const PartRec*> folders;
  for (const PartRec& p : c->parts) {
    if (p.desc.mime == kDirectoryReferenceMIME) folders.push_back(&p);
  }
  if (folders.empty()) return Fail(codes::kInvalidArgument, "the record is not a folder reference");
  if (folders.size() > 1) return ListEach(ctx, folders, limit);
  auto* lister = dynamic_cast<FolderLister*>(folders.front()->src.get());
  if (lister == nullptr) return Fail(codes::kSourceChanged, "the folder is unavailable");
  return lister->ListFolder(ctx, limit);
}

}  // namespace zuvi::engine
