#include "platform/process_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/fs.h"

namespace zuvi::platform::internal {

namespace {

// dup2 without the C library: a descriptor moved onto its own number keeps its flags.
ZUVI_CHILD_CODE bool MoveFd(int from, int to) {
  if (from == to) return true;
  return ::syscall(SYS_dup3, from, to, 0) >= 0;
}

// Every descriptor from `from` to `to` closed (or marked close-on-exec); false where
// close_range is missing.
ZUVI_CHILD_CODE bool CloseRange(unsigned from, unsigned to, bool cloexec) {
  if (from > to) return true;
#ifdef SYS_close_range
  return ::syscall(SYS_close_range, from, to, cloexec ? 4u /* CLOSE_RANGE_CLOEXEC */ : 0u) == 0;
#else
  (void)cloexec;
  return false;
#endif
}

// A handler of the parent's must not run on a child that borrows its memory: each one goes back
// to its default; ignored ones stay ignored, as across a fork and exec, but SIGPIPE.
ZUVI_CHILD_CODE void ResetHandlers() {
  struct KernelAction {
    void* handler;
    unsigned long flags;
    void* restorer;
    uint64_t mask;
  };
  const KernelAction fallback{};  // SIG_DFL, no flags, nothing blocked
  for (int sig = 1; sig < 65; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    KernelAction was{};
    if (::syscall(SYS_rt_sigaction, sig, nullptr, &was, sizeof(uint64_t)) != 0) continue;
    const bool ignored = was.handler == reinterpret_cast<void*>(SIG_IGN);
    if (was.handler != nullptr && (!ignored || sig == SIGPIPE)) {
      ::syscall(SYS_rt_sigaction, sig, &fallback, nullptr, sizeof(uint64_t));
    }
  }
}

}  // namespace

[[noreturn]] ZUVI_CHILD_CODE void ChildFail(const ChildSetup& c, int stage) {
  const int report[2] = {stage, errno};
  ::syscall(SYS_write, c.report_fd, report, sizeof report);
  ::syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

ZUVI_CHILD_CODE void PrepareChild(const ChildSetup& c) {
  ::syscall(SYS_setpgid, 0, 0);
  if (c.death_signal) {
    ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::syscall(SYS_getppid) != c.parent) ::syscall(SYS_exit_group, 127);
  }
  // A child that executes a program arrives with every signal blocked (its parent blocked them
  // around the start); no handler of the parent's may run before they are reset. One that runs
  // on keeps this program's handlers, which its exec would have installed again.
  if (!c.same_program) ResetHandlers();
  const uint64_t none = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
  // Moving a descriptor onto 0, 1 or 2 clears close-on-exec on it only.
  if (!MoveFd(c.in, 0) || !MoveFd(c.out, 1)) ChildFail(c, kStageSetup);
  if (c.err >= 0 && !MoveFd(c.err, 2)) ChildFail(c, kStageSetup);
  DropDescriptors(c, c.same_program ? c.report_fd : -1);
  if (c.dir != nullptr && ::syscall(SYS_chdir, c.dir) != 0) ChildFail(c, kStageChdir);
}

ZUVI_CHILD_CODE void DropDescriptors(const ChildSetup& c, int keep) {
  const bool cloexec = !c.same_program;
  const unsigned k = keep >= 3 ? static_cast<unsigned>(keep) : 0u;
  const bool done = k == 0 ? CloseRange(3u, ~0u, cloexec)
                           : CloseRange(3u, k - 1, cloexec) && CloseRange(k + 1, ~0u, cloexec);
  if (done) return;
  for (long fd = 3; fd < c.max_fd; ++fd) {
    if (fd == keep) continue;
    if (cloexec) {
      ::syscall(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
    } else {
      ::syscall(SYS_close, fd);
    }
  }
}

size_t ReadFully(int fd, void* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, static_cast<char*>(data) + got, size - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  return got;
}

namespace {

// The interpreter the "#!" line of the script at path names; empty when path cannot be read or
// is no such script.
std::string InterpreterOf(const std::string& path) {
  base::Result<base::File> f = base::File::Open(path, base::OpenMode::kRead);
  if (!f) return "";
  std::array<uint8_t, 256> head{};
  base::Result<size_t> n = f->Read(head);
  if (!n || *n < 3 || head[0] != '#' || head[1] != '!') return "";
  std::string_view line(reinterpret_cast<const char*>(head.data()) + 2, *n - 2);
  line = line.substr(0, line.find('\n'));
  const size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return "";
  line.remove_prefix(start);
  return std::string(line.substr(0, line.find_first_of(" \t\r")));
}

}  // namespace

base::Error ChildFailure(const int report[2], const SpawnOptions& options) {
  const int errnum = report[1];
  if (report[0] == kStageChdir) return base::PathError("platform: chdir", options.dir, errnum);
  if (report[0] == kStageExec) {
    // A script whose interpreter is missing fails as a missing program would: say which.
    if (errnum == ENOENT) {
      if (const std::string interpreter = InterpreterOf(options.argv[0]); !interpreter.empty()) {
        return base::Error(base::kErrNotExist,
                           fmt::format("platform: exec {}: the interpreter {} its first line "
                                       "names is missing",
                                       options.argv[0], interpreter))
            .WithDetail(std::make_shared<base::ErrnoDetail>(ENOENT));
      }
    }
    return base::PathError("platform: exec", options.argv[0], errnum);
  }
  return base::SyscallError("platform: spawn", errnum);
}

base::Result<ChildStdio> ChildStdio::Open(const SpawnOptions& options) {
  ChildStdio s;
  s.options = &options;
  auto failed = [&s](std::string_view what) {
    const base::Error e(fmt::format("platform: {}: {}", what, std::strerror(errno)));
    s.CloseAll();
    return e;
  };
  if (::pipe2(s.in, O_CLOEXEC) != 0) return base::Err(failed("pipe"));
  if (::pipe2(s.out, O_CLOEXEC) != 0) return base::Err(failed("pipe"));
  if (options.stderr_to_null) {
    s.null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (s.null_fd < 0) return base::Err(failed("open /dev/null"));
  }
  return s;
}

void ChildStdio::CloseChildEnds() {
  for (int* fd : {&in[0], &out[1], &null_fd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void ChildStdio::CloseAll() {
  CloseChildEnds();
  for (int* fd : {&in[1], &out[0]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

}  // namespace zuvi::platform::internal
