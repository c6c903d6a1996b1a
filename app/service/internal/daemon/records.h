// The engine's records in the local API's wire forms, and clipboard snapshots as engine imports.
//
// Thread safety: pure functions; an ImportInput is used by one thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/log.h"
#include "engine/engine.h"
#include "internal/clip/clip.h"
#include "internal/localapi/localapi.h"

namespace zuvi::daemon {

api::HistoryItem ToWire(const engine::HistoryItem& item);
api::HistoryPage ToWire(const engine::HistoryPage& page);
base::Result<api::HistorySearchPage> ToWire(const engine::HistorySearchPage& page);

// A paired device as the status lists it: connected when any binding is, last seen at its
// bindings' latest activity, named by the local user's name, else by the name it reports.
base::Result<api::PeerStatus> ToPeerStatus(const engine::Device& device);
// An external channel as the status lists it: kind "external", connected while enabled, named
// by the local user's name, else by the backend's.
api::PeerStatus ToPeerStatus(const engine::Channel& channel);
// A device waiting for approval, with the revisions an approval must echo.
base::Result<api::PendingPeer> ToPendingPeer(const engine::Device& device);

// Any record with JSON fields as a parsed JSON value.
template <typename T>
base::Result<base::json::Value> AsValue(const T& record) {
  ZUVI_ASSIGN_OR_RETURN(std::string text, base::json::Marshal(record));
  return base::json::Unmarshal<base::json::Value>(text);
}

// The clipboard content of item content read through lease: its representations in memory (the
// text/plain ones only when plain) and its files at the paths where the engine keeps them, which
// stay valid while lease is held; a file or folder the service refers to lies where it was
// copied, or in the landing folder landing_dir when it was received over LAN direct.
base::Result<clip::Snapshot> SnapshotOfLease(engine::Engine& e, const base::Context& ctx,
                                             const engine::ContentDescriptor& content,
                                             const std::string& lease, bool plain,
                                             std::string_view landing_dir);

// Whether content is a folder snapshot: its files make the trees its manifest describes, which
// SnapshotOfLease lays out on disk with the content, to go when the content is let go.
bool IsFolderSnapshot(const engine::ContentDescriptor& content);

// A snapshot as an import: its parts as representations, its files copied from their paths.
// Holds the readers the input points at, so it must outlive the import.
class ImportInput {
 public:
  // What becomes of a folder in the snapshot.
  enum class Folders {
    kRefuse,     // invalid_argument: a submitter outside the service names no folder source
    kReference,  // a directory reference to the folder where it lies (the clipboard's copies)
  };
  // What becomes of a listed file or folder that cannot be read (gone, refused, not a regular
  // file or folder).
  enum class Unreadable {
    kRefuse,    // the whole import fails: the submitter named it and can be told
    kLeaveOut,  // the rest is imported and the entry is noted in left_out (the clipboard's
                // copies, which another application made); when nothing is left, the import
                // fails with the first entry's reason
  };
  // A listed file or folder that was left out: its place in the snapshot's file list (from 1)
  // and why, never its name or path.
  struct LeftOut {
    size_t index = 0;
    std::string reason;
  };
  // invalid_argument for refused folders, unreadable files and folders, and anything else that
  // is neither a regular file nor a folder.
  static base::Result<std::unique_ptr<ImportInput>> From(
      const clip::Snapshot& snapshot, Folders folders = Folders::kRefuse,
      Unreadable unreadable = Unreadable::kRefuse);
  const engine::ContentInput& input() const { return input_; }
  const std::vector<LeftOut>& left_out() const { return left_out_; }

 private:
  ImportInput() = default;
  base::Result<engine::FileInput> FileOf(const clip::File& file, Folders folders);

  engine::ContentInput input_;
  std::vector<std::unique_ptr<base::Reader>> readers_;
  std::vector<std::unique_ptr<base::File>> files_;
  std::vector<LeftOut> left_out_;
};

// Logs one listed file of a copy that was left out: by its place in the list of count entries,
// never its name or path.
void LogLeftOutFile(base::Logger& logger, std::string_view copy_id, size_t index, size_t count,
                    std::string_view reason);

}  // namespace zuvi::daemon
