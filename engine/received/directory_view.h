// Directory views: a leased folder snapshot laid out as real folders and files on disk, so that the
// host can put the roots on the clipboard as a file list; and the host's own root names recorded
// for a snapshot it stored itself.
//
// A view lives in the content object's working directory as view/r<i>/<root name>/...; files are
// hard links to the stored files where the layout allows and copies (charged to the storage
// budget) elsewhere. A linked file shares its bytes with stored history, so it is made read-only:
// writing through the view must never change what history holds.
//
// Thread safety: any thread; DirectoryViews has no lock of its own and takes no engine lock but
// the one its gate's closed check takes (without any other held). Paths holds the object's tree
// lock for its whole run, so concurrent calls for one object are serialised; the content store lock
// is taken only for the lease lookup and the final accounting, never while the disk is touched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/io.h"
#include "base/rooted_dir.h"
#include "engine/content/content_store.h"
#include "engine/received/received_gate.h"

namespace zuvi::engine {

// The subdirectory of a working directory that holds the view.
inline constexpr std::string_view kDirectoryViewName = "view";

// The folder snapshots of leased content laid out on disk below the content's working directory
// (a new one directly inside the inbox directory), linking to files under the data directory.
class DirectoryViews {
 public:
  // content and gate must outlive the calls.
  DirectoryViews(ContentStore& content, ReceivedGate& gate, std::string data_dir,
                 std::string inbox_dir)
      : content_(content),
        gate_(gate),
        data_dir_(std::move(data_dir)),
        inbox_dir_(std::move(inbox_dir)) {}

  // The root paths of the leased snapshot's view, built by the first successful call and
  // returned as copies afterwards. Errors: the entry guard's; resource_expired "directory lease
  // expired", "directory payload unavailable"; unsupported "content is not a directory
  // snapshot", "host tree paths require materialization"; unavailable "cannot materialize
  // directory", "directory storage unavailable", "cannot materialize directory payload";
  // resource_exhausted "not enough directory view storage"; the manifest's, part-opening, copy
  // and context errors. A failure leaves no view and no charge behind.
  base::Result<std::vector<std::string>> Paths(const base::Context& ctx, std::string_view lease_id);

  // The tree roots of the first part that has any (empty when none). Passes no entry guard but
  // refuses an ended context and a closed engine. Errors: resource_expired "directory lease
  // expired".
  base::Result<std::vector<std::string>> References(const base::Context& ctx,
                                                    std::string_view lease_id);

 private:
  ContentStore& content_;
  ReceivedGate& gate_;
  const std::string data_dir_;
  const std::string inbox_dir_;
};

// Copies exactly size bytes of r into a new file rel (exclusive, 0600) beneath view, then expects
// r to end. Errors: unavailable "cannot materialize directory payload" (create, write, close), the
// input mapping of content import for read failures and for input that is shorter or longer.
base::Status CopyDirectoryView(const base::Context& ctx, base::RootedDir& view,
                               std::string_view rel, base::Reader& r, int64_t size);

}  // namespace zuvi::engine
