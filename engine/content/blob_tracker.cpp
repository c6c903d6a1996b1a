#include "engine/content/blob_tracker.h"

#include <mutex>
#include <vector>

#include "base/fs.h"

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

}  // namespace zuvi::engine
