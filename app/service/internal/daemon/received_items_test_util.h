// Items of what paired devices sent, kept in a service's history as their receipt keeps them:
// the files and folders a LAN-direct pull published in the landing folder, taken in by reference,
// and folder snapshots, a manifest and the files it names.
//
//   LandedItems landed(svc.engine(), dest);           // dest: the landing folder's destination
//   auto id = landed.Keep(ctx, {{"photos", true}});   // the folder dest.directory/photos
//
// Thread safety: one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/encoding.h"
#include "base/error.h"
#include "base/io.h"
#include "engine/engine.h"
#include "internal/clip/clip.h"
#include "internal/directory/directory.h"

namespace zuvi::daemon::testing {

// The engine's newest history item once there are more than before; the wait ends with the test.
inline base::Result<std::string> NewestAfter(engine::Engine& e, const base::Context& ctx,
                                             engine::Subscription& events, size_t before) {
  auto [wait, cancel] = base::WithTimeout(ctx, 30'000);
  while (true) {
    ZUVI_ASSIGN_OR_RETURN(engine::HistoryPage page, e.ListHistory(ctx, {}));
    if (page.items.size() > before) return page.items.front().id;
    if (!events.Next(wait)) return base::Err("no item was kept");
  }
}

inline base::Result<size_t> HistorySize(engine::Engine& e, const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(engine::HistoryPage page, e.ListHistory(ctx, {}));
  return page.items.size();
}

// A file or folder published directly in the landing folder.
struct LandedRoot {
  std::string name;
  bool directory = false;
};

// Commits the content of held as a new local item; its ID.
inline base::Result<std::string> CommitLocal(engine::Engine& e, const base::Context& ctx,
                                             const std::string& request_id,
                                             const engine::ContentHandle& held) {
  engine::CommitRequest req;
  req.request_id = request_id;
  req.lease_id = held.lease_id;
  req.local_only = true;
  engine::SubmissionResult result;
  base::Status committed = e.CommitContent(ctx, req, &result);
  (void)e.ReleaseContent(ctx, held.lease_id);
  ZUVI_RETURN_IF_ERROR(committed);
  return result.history_id;
}

// Keeps LAN-direct receipts in e's history. Files alone are committed; roots with a folder are
// observed as a copy under an epoch of their own (a commit would send the folder), so the service
// must watch no clipboard that changes meanwhile, and nothing may expect its own epoch after.
class LandedItems {
 public:
  LandedItems(engine::Engine& e, engine::LanDirectDestination dest)
      : e_(e), dest_(std::move(dest)) {}

  // One item of the roots, each adopted by the landing folder and taken in by reference; its ID.
  base::Result<std::string> Keep(const base::Context& ctx, const std::vector<LandedRoot>& roots) {
    engine::ContentInput in;
    bool folders = false;
    for (const LandedRoot& r : roots) {
      ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<engine::PersistentFileSource> src,
                            dest_.adopt(dest_.directory + "/" + r.name, r.directory));
      ZUVI_ASSIGN_OR_RETURN(engine::OpenedFile opened, src->Open(ctx));
      (void)opened.reader->Close();
      in.files.push_back({r.name, r.directory ? std::string(engine::kDirectoryReferenceMIME) : "",
                          opened.meta.size, nullptr, std::move(src)});
      folders = folders || r.directory;
    }
    ZUVI_ASSIGN_OR_RETURN(engine::ContentHandle held, e_.ImportContent(ctx, in));
    ++kept_;
    if (!folders) return CommitLocal(e_, ctx, "landed-" + std::to_string(kept_), held);
    return Observe(ctx, held);
  }

 private:
  base::Result<std::string> Observe(const base::Context& ctx, const engine::ContentHandle& held) {
    engine::Observation obs;
    obs.epoch = "landed";
    if (sequence_ == 0) {
      obs.sequence = ++sequence_;
      obs.mode = std::string(engine::observe_modes::kBaseline);
      ZUVI_RETURN_IF_ERROR(e_.ObserveClipboard(ctx, obs));
    }
    ZUVI_ASSIGN_OR_RETURN(size_t before, HistorySize(e_, ctx));
    ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<engine::Subscription> events, e_.SubscribeEvents(ctx));
    obs.sequence = ++sequence_;
    obs.mode = std::string(engine::observe_modes::kChange);
    obs.lease_id = held.lease_id;
    obs.local_only = true;
    base::Result<engine::ObservationResult> observed = e_.ObserveClipboard(ctx, obs);
    (void)e_.ReleaseContent(ctx, held.lease_id);
    if (!observed) return base::Err(std::move(observed).error());
    // A folder is kept once its reference was looked at, after the observation answered.
    base::Result<std::string> id = NewestAfter(e_, ctx, *events, before);
    events->Close();
    return id;
  }

  engine::Engine& e_;
  engine::LanDirectDestination dest_;
  uint64_t sequence_ = 0;
  int kept_ = 0;
};

// A file of a folder snapshot: its root, its path beneath it (empty: the root is this file).
struct SnapshotFile {
  int64_t root = 0;
  std::string path;
  std::string data;
};

// Keeps a folder snapshot in e's history as a receipt keeps it: the manifest of roots, the
// folders (each "root index/path") and files, and the files' bytes; its ID.
inline base::Result<std::string> KeepFolderSnapshot(engine::Engine& e, const base::Context& ctx,
                                                    const std::string& request_id,
                                                    const std::vector<directory::Root>& roots,
                                                    const std::vector<std::string>& folders,
                                                    const std::vector<SnapshotFile>& files) {
  directory::Manifest m;
  m.roots = roots;
  for (const std::string& f : folders) {
    const size_t slash = f.find('/');
    m.entries.push_back({std::stoll(f.substr(0, slash)), f.substr(slash + 1), true, 0, 0, ""});
  }
  std::vector<base::BytesReader> readers;
  readers.reserve(files.size());
  engine::ContentInput in;
  for (size_t i = 0; i < files.size(); ++i) {
    const SnapshotFile& f = files[i];
    const auto size = static_cast<int64_t>(f.data.size());
    m.entries.push_back({f.root, f.path, false, static_cast<int64_t>(i), size,
                         base::EncodeHex(clip::ImageDigest(base::AsBytes(f.data), ""))});
    readers.emplace_back(f.data);
    std::string name = f.path.empty() ? roots[static_cast<size_t>(f.root)].name
                                      : std::filesystem::path(f.path).filename().string();
    in.files.push_back({std::move(name), "", size, &readers.back(), nullptr});
  }
  const std::string json = directory::Encode(m);
  base::BytesReader manifest(json);
  in.representations.push_back(
      {std::string(directory::kMimeType), static_cast<int64_t>(json.size()), &manifest, 0});
  ZUVI_ASSIGN_OR_RETURN(engine::ContentHandle held, e.ImportContent(ctx, in));
  return CommitLocal(e, ctx, request_id, held);
}

}  // namespace zuvi::daemon::testing
