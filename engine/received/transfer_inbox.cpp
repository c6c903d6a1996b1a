// The end of a host transfer: the staged content as a clipboard snapshot, or nothing.
#include "engine/received/transfer_inbox.h"

#include <utility>

#include "base/fs.h"

namespace zuvi::engine {

void TransferInbox::Complete(const TransferContent& content) {
  clip::Snapshot snap;
  for (const TransferRepresentation& r : content.representations) {
    clip::Part& p = snap.parts.emplace_back();
    p.format = r.mime;
    p.data = r.data;
  }
  for (const TransferFile& f : content.files) {
    snap.files.push_back(clip::File{f.name, f.path, f.size, false});
  }
  receipt->Done(std::move(snap), dir, true);
}

void TransferInbox::Abort() {
  (void)base::RemoveAll(dir);
  receipt->Done({}, {}, false);
}

}  // namespace zuvi::engine
