// Exclusive ownership of a data directory, and of each backend plugin instance's private directory,
// across processes and within one.
//
// The lock lives exactly as long as the open lock file: the kernel drops it when the handle closes
// or the process ends, so a lock file left by a crashed process never blocks. Lock files are never
// read, written, truncated or removed.
//
// Thread safety: one DirLock is used by its owner only (New and the close sequence, or the plugin
// host under its start lock); distinct DirLocks may be used from any threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/file_lock.h"

namespace zuvi::engine {

// Another open handle (in this or another process) holds the lock.
inline const base::ErrorKind kErrDirLocked{"data directory is locked"};
inline const base::ErrorKind kErrNotPlainInstanceDir{"instance directory is not a plain directory"};
inline const base::ErrorKind kErrRuntimeLockNotRegular{"runtime.lock is not a regular file"};

inline constexpr std::string_view kDataDirLockName = "zuvi.lock";
inline constexpr std::string_view kPluginDataDirName = "plugin-data";
inline constexpr std::string_view kInstanceLockName = "runtime.lock";

class DirLock {
 public:
  DirLock() = default;  // holds nothing
  DirLock(DirLock&&) noexcept = default;
  DirLock& operator=(DirLock&&) noexcept = default;
  // Dropping a held lock releases it (errors ignored); owners call Release to learn the outcome.
  ~DirLock() = default;

  // Unlocks, then closes the file; a lock that holds nothing reports an invalid-argument error.
  base::Status Release();
  bool held() const { return lock_ != nullptr; }

 private:
  friend base::Result<DirLock> LockDir(const std::string& path);
  std::unique_ptr<platform::FileLock> lock_;
};

// Opens path (creating it with mode 0600, never truncating) and takes its exclusive lock without
// waiting: kErrDirLocked when held elsewhere, any other failure unchanged.
base::Result<DirLock> LockDir(const std::string& path);

struct InstanceDir {
  std::string path;
  DirLock lock;
};

// data_dir/plugin-data/<instance_id>, both 0700 plain directories (an existing wider one is
// narrowed), locked through its runtime.lock. A link or non-directory gives
// kErrNotPlainInstanceDir; a runtime.lock that is not a regular file kErrRuntimeLockNotRegular;
// the lock's own errors pass unchanged. REQUIRES: instance_id was checked against the plugin-ID
// pattern (it is used as a path element).
base::Result<InstanceDir> OpenInstanceDir(const std::string& data_dir,
                                          std::string_view instance_id);

}  // namespace zuvi::engine
