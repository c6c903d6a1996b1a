// The receiver's persistent side: the destination checks, the process-wide destination lock, the
// stage directory inside the destination (proven ours by its ".owner" marker) and the resume
// state files that record which chunks of each staged file were verified.
//
// Every access inside the destination goes through rooted directory handles, so no path of a
// manifest can leave the stage, and links are never followed out of it.
//
// Thread safety: DestinationLock is process-wide and thread-safe; a ReceiverStage belongs to one
// pull.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/rooted_dir.h"
#include "internal/landirect/landirect.h"

namespace zuvi::landirect {

inline constexpr int64_t kFreeSpaceReserve = 1073741824;
inline constexpr int64_t kStateLifetimeMs = 7LL * 24 * 3600 * 1000;

struct FileCheckpoint {
  int64_t size = 0;
  int64_t mtime_ns = 0;
  std::map<std::string, std::string> chunks;  // decimal index -> 64 hex digits
  std::string verified_transfer_id;
};

struct ResumeState {
  std::string key;
  std::string transfer_id;
  std::string directory;
  std::string peer_id;
  std::string temporary_directory;
  std::string expires_at;  // RFC 3339
  std::optional<std::map<std::string, FileCheckpoint>> completed_chunks;
  int64_t total_bytes = 0;
  int64_t verified_bytes = 0;
};

// Maps a file-system failure: a full disk becomes kErrInsufficientSpace, anything else
// kErrPayloadUnavailable.
base::Error DiskWriteError(const base::Error& err);

base::Status ValidateDestination(const Destination& dest);
base::Result<base::RootedDir> OpenDestination(const Destination& dest);
// kErrInsufficientSpace unless need >= 0 and the free bytes reach need plus the 1 GiB reserve.
// free_bytes replaces the file system's answer (tests).
base::Status CheckSpace(const base::RootedDir& dir, int64_t need);

// Holds one destination directory (cleaned text) for the lifetime of the object.
class DestinationLock {
 public:
  // nullopt when another holder has the directory.
  static std::optional<DestinationLock> TryAcquire(std::string_view directory);
  DestinationLock(DestinationLock&& other) noexcept;
  DestinationLock& operator=(DestinationLock&&) = delete;
  ~DestinationLock();

 private:
  explicit DestinationLock(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

// "directory" of a state: the lexically cleaned absolute path.
std::string CleanPath(std::string_view path);
bool ValidStageName(std::string_view name);

// The key that binds the sending peer and the exact tree.
base::Result<std::string> ResumeKey(const std::vector<Entry>& entries, const Destination& dest);

// The valid state files of dir in file-name order.
std::vector<ResumeState> ReadResumeStates(std::string_view dir);
bool StateExpired(const ResumeState& s, int64_t now_ms);


class ReceiverStage {
 public:
  ReceiverStage(ReceiverStage&&) = default;
  ReceiverStage& operator=(ReceiverStage&&) = default;
  ~ReceiverStage() { CloseHandles(); }

  // Resumes the best live stage of the same key, directory and peer, or creates a new one.
  static base::Result<ReceiverStage> Open(base::RootedDir& inbox, std::string_view transfer_id,
                                          std::string_view key, const Destination& dest,
                                          base::Clock& clock);

  base::Status Save();
  // Adopts verified files of other live stages of the same peer in the same directory.
  base::Status TakePriorFiles(const std::vector<Entry>& entries);
  // Deletes the stage, then its state file.
  base::Status Finish();
  void CloseHandles();

  ResumeState& state() { return state_; }
  base::RootedDir& tree() { return tree_; }
  base::RootedDir& inbox() { return *inbox_; }

 private:
  ReceiverStage() = default;
  base::Result<std::vector<const Entry*>> TakeFiles(const ResumeState& other,
                                                    std::vector<const Entry*> pending);

  base::RootedDir directory_;
  base::RootedDir tree_;
  base::RootedDir* inbox_ = nullptr;
  ResumeState state_;
  std::string state_dir_;
  base::Clock* clock_ = nullptr;
};

base::Status CheckDestinationAt(const Destination& dest, base::Clock& clock);
base::Status SweepAt(std::string_view state_directory, base::Clock& clock);

}  // namespace zuvi::landirect

namespace zuvi::landirect {
// The name tried for the n-th collision of name when publishing ("report (1).pdf").
std::string CollisionName(std::string_view name, int64_t n);
// Pull with the resume state's expiry on clock.
base::Result<std::vector<ReceivedRoot>> PullWithClock(const base::Context& ctx, HTTPClient* client,
                                                      std::string_view transfer_id,
                                                      std::string_view token,
                                                      std::function<void(int64_t)> notify,
                                                      const Destination& dest, base::Clock& clock);
}  // namespace zuvi::landirect
