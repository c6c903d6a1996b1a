// Local log segments: JSONL files "segment-<N>.jsonl" in the profile's `logs` directory, where N is
// the writer's creation time in Unix nanoseconds. Every process of a profile writes its own
// segments there; a whole-file lock on `logs/retention.lock` serialises each line's write (with
// the pruning before it) and each hourly pruning across processes, so that one process never
// removes a segment while another is between its identity check and its write.
//
// Thread safety: a SegmentWriter belongs to one thread (the controller's local log worker).
// PruneLogs may be called from any thread that holds the retention lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/rooted_dir.h"
#include "platform/file_lock.h"

namespace zuvi::observability {

inline constexpr int64_t kSegmentMaxBytes = 4194304;                      // 4 MiB
inline constexpr int64_t kLogsBudgetBytes = 20971520;                     // 20 MiB
inline constexpr int64_t kLogsMaxAgeNanos = 7LL * 86400 * 1'000'000'000;  // 7 days

// The creation time N of a name "segment-<N>.jsonl" (a signed decimal 64-bit integer), or nullopt.
std::optional<int64_t> SegmentNumber(std::string_view name);
// True when the name has the segment prefix and suffix (whatever lies between them).
bool LooksLikeSegment(std::string_view name);

// Removes segments, oldest first by the time in their names, while the total size of all segments
// plus incoming exceeds 20 MiB or the segment is older than 7 days. Names whose middle part is not
// a number are neither counted nor removed; directories and links named like segments are skipped
// too (logging goes on beside them). A listing, information or removal error is returned.
// REQUIRES: the retention lock is held.
base::Status PruneLogs(base::RootedDir& logs, int64_t incoming, int64_t now_nanos);

// The write step of the local log worker.
class SegmentWriter {
 public:
  // logs: the opened `logs` directory; lock_path: its retention.lock; now_nanos: wall clock in
  // Unix nanoseconds; cancel: ends a wait for the retention lock (the worker's shutdown).
  SegmentWriter(base::RootedDir logs, std::string lock_path, std::function<int64_t()> now_nanos,
                base::Context cancel);

  // Takes the lock, rotates (4 MiB, 7 days), prunes with the line's length, re-opens when the
  // segment was removed or replaced, creates a segment when none is open and appends the line.
  base::Status Write(std::string_view line);
  // Takes the lock and prunes with nothing incoming.
  base::Status Prune();
  // Forces the open segment to disk.
  base::Status Sync();
  // Closes the open segment (without forcing it to disk).
  void CloseSegment();

  // The open segment's name, or empty.
  const std::string& segment_name() const { return name_; }

 private:
  base::RootedDir logs_;
  platform::FileLock lock_;
  std::function<int64_t()> now_nanos_;
  base::Context cancel_;
  base::File segment_;
  std::string name_;
  int64_t opened_nanos_ = 0;
  int64_t written_ = 0;
};

}  // namespace zuvi::observability
