#include "engine/core/inbox.h"

#include "base/fs.h"
#include "base/rooted_dir.h"

namespace zuvi::engine {

base::Status ClearTransientInbox(const std::string& inbox) {
  auto info = base::Lstat(inbox);
  if (!info) {
    if (base::ErrnoOf(info.error()) == ENOENT) return {};
    return base::Err(info.error());
  }
  if (!info->IsDir()) return base::Err(kErrInboxNotPlain);
  ZUVI_ASSIGN_OR_RETURN(base::RootedDir root, base::RootedDir::Open(inbox));
  ZUVI_ASSIGN_OR_RETURN(auto entries, root.ReadDirBeneath());
  for (const base::DirEntry& e : entries) {
    if (e.type != base::FileType::kDirectory) continue;
    if (e.name == kReceiveDirName || e.name.starts_with(kContentDirPrefix)) {
      ZUVI_RETURN_IF_ERROR(root.RemoveAllBeneath(e.name));
    }
  }
  return {};
}

}  // namespace zuvi::engine
