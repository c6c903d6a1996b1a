#include "engine/history.h"

#include <algorithm>
#include <filesystem>

#include "base/fs.h"
#include "base/io.h"
#include "base/random.h"
#include "engine/search_documents.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

// Where a dropped blob waits for its contents to be removed, out of every lookup's reach. Anything
// left there by a crash is unreferenced and goes at the next open.
constexpr std::string_view kGonePrefix = "gone-";

}  // namespace

bool ValidBlobName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// ---- BlobTracker ----

void BlobTracker::Hold(std::span<const std::string> names) {
  std::lock_guard lock(mu_);
  for (const std::string& name : names) ++holders_[name];
}

void BlobTracker::Release(std::span<const std::string> names) {
  std::vector<std::string> set_aside;
  {
    std::lock_guard lock(mu_);
    for (const std::string& name : names) {
      auto it = holders_.find(name);
      if (it != holders_.end() && --it->second >= 1) continue;
      if (it != holders_.end()) holders_.erase(it);
      auto doomed = doomed_.find(name);
      if (doomed == doomed_.end()) continue;
      doomed_.erase(doomed);
      if (std::string path = UnlinkLocked(name); !path.empty()) {
        set_aside.push_back(std::move(path));
      }
    }
  }
  RemoveSetAside(set_aside);
}

void BlobTracker::Drop(std::span<const std::string> names) {
  std::vector<std::string> set_aside;
  {
    std::lock_guard lock(mu_);
    for (const std::string& name : names) {
      auto it = holders_.find(name);
      if (it != holders_.end() && it->second >= 1) {
        doomed_.insert(name);
        continue;
      }
      if (std::string path = UnlinkLocked(name); !path.empty()) {
        set_aside.push_back(std::move(path));
      }
    }
  }
  RemoveSetAside(set_aside);
}

int64_t BlobTracker::Holds(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = holders_.find(name);
  return it == holders_.end() ? 0 : it->second;
}

bool BlobTracker::IsDoomed(std::string_view name) const {
  std::lock_guard lock(mu_);
  return doomed_.contains(name);
}

std::string BlobTracker::UnlinkLocked(std::string_view name) {
  if (!ValidBlobName(name)) return {};
  // The rename is the decision made visible: once it is done no hold can find the blob, so the
  // slow removal of its contents runs after the lock is released.
  const std::string from = dir_ + "/" + std::string(name);
  const std::string to = dir_ + "/" + std::string(kGonePrefix) + std::string(name);
  if (!base::Rename(from, to)) {
    // Nothing to set aside (already gone), or the rename failed: remove in place, still under the
    // lock, so the outcome does not depend on the failure.
    (void)base::RemoveAll(from);
    return {};
  }
  return to;
}

void BlobTracker::RemoveSetAside(std::span<const std::string> paths) const {
  for (const std::string& path : paths) (void)base::RemoveAll(path);
}

// ---- History ----

base::Result<std::unique_ptr<History>> History::Open(const std::string& data_dir, store::Store& st,
                                                     int64_t max_bytes) {
  // The private history directory.
  const std::string dir = (std::filesystem::path(data_dir) / kHistoryDirName).string();
  ZUVI_RETURN_IF_ERROR(base::EnsurePrivateDir(dir));

  // The cursor key, made once per data directory.
  ZUVI_ASSIGN_OR_RETURN(std::optional<store::Bytes> stored, st.Meta(kMetaHistoryCursorKey));
  std::string key;
  if (stored && !stored->empty()) {
    key.assign(reinterpret_cast<const char*>(stored->data()), stored->size());
  } else {
    key = base::RandomHex(32);
    ZUVI_RETURN_IF_ERROR(st.SetMeta(kMetaHistoryCursorKey, base::AsBytes(key)));
  }

  // Everything no record names goes (interrupted writes, orphaned blobs, strays).
  ZUVI_ASSIGN_OR_RETURN(std::set<std::string> referenced, st.ReferencedBlobs());
  if (auto root = base::RootedDir::Open(dir)) {
    if (auto entries = root->ReadDirBeneath()) {
      for (const base::DirEntry& entry : *entries) {
        if (!referenced.contains(entry.name)) (void)root->RemoveAllBeneath(entry.name);
      }
    }
  }

  // The history object.
  std::unique_ptr<History> hist(new History(dir, std::move(key), max_bytes));

  // Items whose documents could not be indexed get another chance.
  ZUVI_RETURN_IF_ERROR(RepairSearch(st, dir, hist->SearchBudget()));

  // The owned bytes; a failed read leaves 0.
  (void)hist->RefreshBytes(st);
  return hist;
}

base::Status History::RefreshBytes(store::Store& st) {
  ZUVI_ASSIGN_OR_RETURN(store::HistoryTotalsResult totals, st.HistoryTotals());
  bytes_.store(totals.Bytes, std::memory_order_relaxed);
  return {};
}

int64_t History::SearchBudget() const { return std::min(max_bytes_, kMaxSearchBudget); }

std::string History::BlobDir(std::string_view blob) const { return dir_ + "/" + std::string(blob); }

std::string History::BlobPath(std::string_view blob, std::string_view file_name) const {
  return dir_ + "/" + std::string(blob) + "/" + std::string(file_name);
}

void History::DropUnreferenced(store::Store& st, std::span<const std::string> names) {
  std::vector<std::string> gone;
  gone.reserve(names.size());
  for (const std::string& name : names) {
    if (name.empty()) continue;
    auto in_use = st.BlobInUse(name);
    // A failed question keeps the blob; the next open removes it if it is really unreferenced.
    if (in_use && !*in_use) gone.push_back(name);
  }
  blobs_.Drop(gone);
}

}  // namespace zuvi::engine
