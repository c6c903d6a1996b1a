// The parts of clipboard states set aside in files while they wait for the engine, so that a
// burst of large copies is kept whole without being held in memory all at once.
//
// Each part goes to a file of its own (mode 0600) in a private directory, named after its copy
// ("part-<copy key>-<random>"); taking the parts back reads and removes their files. The spool is
// bounded in space: it holds at most SpoolLimits::max_bytes, and sets a copy aside only while the
// file system under it keeps SpoolLimits::keep_free bytes free besides the room the caller asks
// to leave. That file system is the profile's, where the history keeps what it takes in: the
// copies still waiting in memory must find room there when their turn comes.
//
// A copy waiting in memory, or being taken in, is marked by an empty file of its key in held/, so
// that a run that ends abruptly leaves every copy it had not taken in named on disk.
//
// A spool is opened only by the service that holds the profile: opening it counts and removes
// what an earlier run left (copies that run never took in, their records gone with it).
//
// Thread safety: SetAside on one thread, TakeBack and Discard on any; each call touches only its
// own files.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "platform/clipboard/types.h"

namespace zuvi::daemon {

// SetAside found too little room on the disk.
inline const base::ErrorKind kErrSpoolNoRoom{"capture spool: no room on the disk"};

struct SpoolLimits {
  uint64_t max_bytes = uint64_t{1} << 30;   // the most the spool holds
  uint64_t keep_free = uint64_t{64} << 20;  // left free for the history's own writes
};

// The file system under the spool: how much room it has left, and the writing of a file. The
// service's is the real one (RealSpoolDisk); tests give one of a set size.
class SpoolDisk {
 public:
  virtual ~SpoolDisk() = default;
  // The bytes this user may still write on the file system that holds dir.
  virtual base::Result<uint64_t> FreeBytes(const std::string& dir) = 0;
  // Writes data to f, a new file of the spool.
  virtual base::Status Write(base::File& f, std::span<const uint8_t> data) = 0;
};
std::shared_ptr<SpoolDisk> RealSpoolDisk();

// The bytes of one copy set aside: its parts' files, in part order (empty for a part without
// bytes), and how many bytes they hold.
struct SpooledCopy {
  std::vector<std::string> paths;
  uint64_t bytes = 0;
};

// What an earlier run left in the spool.
struct SpoolLeftovers {
  size_t copies = 0;
  size_t files = 0;
  uint64_t bytes = 0;
};

class CaptureSpool {
 public:
  // dir is created (0700) when missing; the files an earlier run left there are counted in
  // leftovers() and removed.
  static base::Result<CaptureSpool> Open(std::string dir, SpoolLimits limits = {},
                                         std::shared_ptr<SpoolDisk> disk = RealSpoolDisk());
  CaptureSpool(CaptureSpool&& other) noexcept;

  // Marks a copy that waits in memory; its key, which SetAside names the copy's files by. Fails
  // when the mark cannot be written.
  base::Result<std::string> Mark();
  // Removes the mark of key; nothing for an empty key.
  void Unmark(const std::string& key);
  // Writes the bytes of every part that has any to a file named by key (a new one when empty)
  // and empties them, so that leave_free
  // bytes (those of the copies that stay in memory) and the limits' keep_free are still free on
  // the disk afterwards. Fails with the reason when the spool is full, the disk would keep too
  // little room or runs out of it (kErrSpoolNoRoom), or a write fails; nothing is left behind then
  // and the parts are as they were.
  base::Result<SpooledCopy> SetAside(std::vector<platform::clipboard::Part>& parts,
                                     uint64_t leave_free, const std::string& key = "");
  // Reads back what SetAside wrote for parts and removes the files, all of them even when one
  // cannot be read. A part that cannot be read back is left empty and fails the call, with the
  // first such error.
  base::Status TakeBack(std::vector<platform::clipboard::Part>& parts, const SpooledCopy& copy);
  // Removes the files of a copy that will not be taken back.
  void Discard(const SpooledCopy& copy);

  const std::string& dir() const { return dir_; }
  const SpoolLeftovers& leftovers() const { return leftovers_; }
  // The bytes the spool holds now.
  uint64_t bytes() const { return bytes_.load(); }

 private:
  CaptureSpool(std::string dir, SpoolLimits limits, std::shared_ptr<SpoolDisk> disk)
      : dir_(std::move(dir)), limits_(limits), disk_(std::move(disk)) {}
  std::string MarkPath(std::string_view key) const;

  std::string dir_;
  SpoolLimits limits_;
  std::shared_ptr<SpoolDisk> disk_;
  SpoolLeftovers leftovers_;
  std::atomic<uint64_t> bytes_{0};
};

}  // namespace zuvi::daemon
