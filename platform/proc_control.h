// This process and the others of this user: identity and environment, their executables, ending them by a handle that cannot be
// confused with a later process reusing the same ID (a pidfd).
//
// Thread safety: functions may be called from any thread; one ProcessHandle is used by one thread
// at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"

namespace zuvi::platform {

// The real user ID of this process.
uint32_t CurrentUid();

// The whole process environment as "KEY=value" entries.
std::vector<std::string> Environ();
// Sets a variable of the process environment (inherited by children started afterwards).
// REQUIRES: no other thread reads or writes the environment meanwhile.
base::Status SetEnv(std::string_view name, std::string_view value);
// Removes a variable from the process environment. REQUIRES: as SetEnv.
base::Status UnsetEnv(std::string_view name);

// Opens (creating with perm) a file that every write appends to, also through the descriptors a
// child process inherits: the log a child's output goes to.
base::Result<base::File> OpenAppendLog(const std::string& path, uint32_t perm = 0600);

// The path of the executable that process pid runs, as the kernel reports it; a file that was
// deleted or replaced since it was started reads "<path> (deleted)".
base::Result<std::string> ProcessExecutable(int pid);

class ProcessHandle {
 public:
  // Opens process pid; fails when it does not exist (or the kernel offers no process handles).
  static base::Result<std::unique_ptr<ProcessHandle>> Open(int pid);
  ~ProcessHandle();
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;

  int pid() const { return pid_; }
  // The executable of the process, checked to still belong to this handle's process.
  base::Result<std::string> Executable() const;
  // Ends the process at once (SIGKILL); an already ended process is not an error.
  base::Status Kill() const;
  // True when the process ended within timeout_ms (0: just look).
  bool WaitExited(int64_t timeout_ms) const;

 private:
  ProcessHandle(int pid, int fd) : pid_(pid), fd_(fd) {}
  int pid_;
  int fd_;
};

}  // namespace zuvi::platform
