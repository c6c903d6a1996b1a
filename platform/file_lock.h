// Whole-file advisory locks on lock files, for exclusion between processes.
//
// Every lock file of the system is locked with flock(2). A flock lock belongs to the open file
// description, not to the process: two FileLock objects on the same file conflict even inside one
// process, which is what the "second engine on the same directory" check relies on. The kernel
// drops the lock when the last descriptor of that description closes, so a crashed holder never
// leaves a stale lock. (fcntl record locks would not do: they are per process and a second open of
// the same file in the same process would silently share and then release them.)
//
// Thread safety: one FileLock is used by one thread at a time; distinct FileLock objects may be
// used from any threads.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"

namespace zuvi::platform {

inline const base::ErrorKind kErrLocked{"locked by another process"};

class FileLock {
 public:
  // Does not touch the file yet; the first TryLock or Lock opens it (creating it with mode 0600).
  explicit FileLock(std::string path);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Releases the lock and closes the file.
  ~FileLock();

  // Takes the exclusive lock without waiting; kErrLocked when another holder has it. Succeeds at
  // once when this object already holds it.
  base::Status TryLock();
  // Waits until the lock is taken or ctx ends (its error, wrapped with the path). Waiting polls
  // with a short growing back-off, since no kernel wake-up also honours a context.
  base::Status Lock(const base::Context& ctx);
  // Releases the lock; does nothing when it is not held.
  base::Status Unlock();

  bool locked() const { return locked_; }
  const std::string& path() const { return path_; }

 private:
  base::Status EnsureOpen();
  void CloseFile();

  std::string path_;
  int fd_ = -1;
  bool locked_ = false;
};

}  // namespace zuvi::platform
