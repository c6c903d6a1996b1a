#include "platform/proc_control.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "base/fs.h"

namespace zuvi::platform {

uint32_t CurrentUid() { return static_cast<uint32_t>(::getuid()); }

std::vector<std::string> Environ() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

base::Status SetEnv(std::string_view name, std::string_view value) {
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) {
    return base::Err(base::SyscallError("setenv " + std::string(name), errno));
  }
  return {};
}

base::Status UnsetEnv(std::string_view name) {
  if (::unsetenv(std::string(name).c_str()) != 0) {
    return base::Err(base::SyscallError("unsetenv " + std::string(name), errno));
  }
  return {};
}

base::Result<base::File> OpenAppendLog(const std::string& path, uint32_t perm) {
  return base::File::Open(path,
                          base::OpenMode::kWrite | base::OpenMode::kCreate |
                              base::OpenMode::kAppend | base::OpenMode::kNoFollow,
                          perm);
}

base::Result<std::string> ProcessExecutable(int pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buf[PATH_MAX + 32];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n < 0) return base::Err(base::PathError("readlink", link, errno));
  if (static_cast<size_t>(n) >= sizeof buf) {
    return base::Err(base::PathError("readlink", link, ENAMETOOLONG));
  }
  return std::string(buf, static_cast<size_t>(n));
}

base::Result<std::unique_ptr<ProcessHandle>> ProcessHandle::Open(int pid) {
  if (pid <= 0) return base::Err(base::SyscallError("pidfd_open", ESRCH));
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return base::Err(base::SyscallError("pidfd_open", errno));
  ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return std::unique_ptr<ProcessHandle>(new ProcessHandle(pid, static_cast<int>(fd)));
#else
  return base::Err(base::kErrUnsupported, "process handles are not supported");
#endif
}

ProcessHandle::~ProcessHandle() { ::close(fd_); }

base::Result<std::string> ProcessHandle::Executable() const {
  base::Result<std::string> exe = ProcessExecutable(pid_);
  // Read through the ID, so confirm the process behind the handle is still the one that has it.
  if (exe && WaitExited(0)) return base::Err(base::SyscallError("process executable", ESRCH));
  return exe;
}

base::Status ProcessHandle::Kill() const {
#ifdef SYS_pidfd_send_signal
  if (::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0) != 0 && errno != ESRCH) {
    return base::Err(base::SyscallError("kill", errno));
  }
  return {};
#else
  return base::Err(base::kErrUnsupported, "process handles are not supported");
#endif
}

bool ProcessHandle::WaitExited(int64_t timeout_ms) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(
                             end - std::chrono::steady_clock::now())
                             .count();
    pollfd p{fd_, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left > 0 ? left : 0));
    if (n > 0) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace zuvi::platform
