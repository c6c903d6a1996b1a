// Holds on history blob directories while content objects still read them, and the removal of a
// blob once its record and its last hold are gone.
//
// Thread safety: BlobTracker is safe from any thread; its lock is a leaf (ranked after the content
// store lock, engine/core/lock_order.h).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/ranked_mutex.h"
#include "engine/core/lock_order.h"

namespace zuvi::engine {

// Whether a name read back from a record may become a path under the history directory: a single
// path element (not empty, ".", "..", or holding "/" or NUL). New blobs are always named by 32
// lower-case hexadecimal digits; the check only keeps a damaged row from reaching outside.
bool ValidBlobName(std::string_view name);

// Keeps blob directories on disk while content objects still use them. Holds and doomed marks live
// in memory only: no content object survives a restart, and the next open removes whatever no
// record names.
class BlobTracker {
 public:
  explicit BlobTracker(std::string dir) : dir_(std::move(dir)) {}
  BlobTracker(const BlobTracker&) = delete;
  BlobTracker& operator=(const BlobTracker&) = delete;

  // One hold per entry (a name listed twice gets two holds).
  void Hold(std::span<const std::string> names);
  // Removes one hold per entry. A name whose count falls below 1 is forgotten, and when it was
  // doomed its blob directory is removed (errors ignored). Releasing a name never held behaves the
  // same way.
  void Release(std::span<const std::string> names);
  // Removes each unheld blob at once (errors ignored); marks a held one doomed, to go with its last
  // release. Called once the records naming the blobs are gone.
  void Drop(std::span<const std::string> names);

  // Current holds of a name (0 when none) and whether it is doomed; for checks and tests.
  int64_t Holds(std::string_view name) const;
  bool IsDoomed(std::string_view name) const;

 private:
  // Takes the blob's name out of the directory so no later lookup can find it; the contents are
  // removed by the caller after mu_ is released. Empty when there was nothing to take.
  // REQUIRES: mu_ held.
  std::string UnlinkLocked(std::string_view name);
  // Removes directories that UnlinkLocked set aside. Runs without mu_.
  void RemoveSetAside(std::span<const std::string> paths) const;

  const std::string dir_;
  mutable base::RankedMutex mu_{lock_rank::kBlobTracker, "blob tracker"};
  std::map<std::string, int64_t, std::less<>> holders_;  // guarded by mu_
  std::set<std::string, std::less<>> doomed_;            // guarded by mu_
};

}  // namespace zuvi::engine
