// Directory snapshots: turning a selection of host folders and files into a new content object
// whose first part is the folder manifest and whose further parts are copies of every regular file,
// each hashed in the same pass that stages it.
//
// Thread safety: DirectorySnapshots has no lock of its own; Prepare runs on the caller's thread (a
// submission's worker), several at once. It takes the engine lock only (through its neighbours)
// to copy the settings and the backends' file switch, and the content store lock only to swap the
// final manifest in; no lock is held while host sources, listings or Verify run.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "engine/content/content_import.h"
#include "engine/content/content_store.h"
#include "engine/received/received_gate.h"

namespace zuvi::engine {

// Submission stages a preparation reports.
inline constexpr std::string_view kStageScanning = "scanning";
inline constexpr std::string_view kStagePreparing = "preparing";

// Receives the submission's new stage; may be empty.
using StageReporter = std::function<void(std::string_view stage)>;

// Folder snapshots of host selections, imported into the content store.
class DirectorySnapshots {
 public:
  // Every reference must outlive the calls.
  DirectorySnapshots(ContentImporter& importer, ContentStore& content, ReceivedNeighbours& nb)
      : importer_(importer), content_(content), nb_(nb) {}

  // Builds a snapshot of the selection (which the caller keeps referenced and which is not
  // changed) and returns it with one reference owned by the caller (drop it with
  // ContentStore::Unref). Errors are engine errors: sync_disabled when folders may not be sent,
  // limit_exceeded for the folder limits (the cross-network refusals are the shared
  // ErrCrossNetworkLimit()), unsupported for selections that cannot become snapshots,
  // invalid_argument for a bad tree or listing, source_changed when a file changed while it was
  // read, and the import's and the sources' errors. A failure leaves no snapshot and no staged
  // file behind.
  base::Result<std::shared_ptr<ContentObj>> Prepare(const base::Context& ctx,
                                                    const ContentObj& selection,
                                                    const StageReporter& report_stage);

 private:
  ContentImporter& importer_;
  ContentStore& content_;
  ReceivedNeighbours& nb_;
};

}  // namespace zuvi::engine
