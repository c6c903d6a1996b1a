#include "platform/forked_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"

namespace zuvi::platform {
namespace {

constexpr int kBodyThrew = 70;

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool ReadByte(int fd, char& byte) {
  for (;;) {
    const ssize_t n = ::read(fd, &byte, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

bool WriteByte(int fd, char byte) {
  for (;;) {
    const ssize_t n = ::write(fd, &byte, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

void ChildLink::Report(bool ok) { (void)WriteByte(report_fd_, ok ? 'y' : 'n'); }

bool ChildLink::AwaitRelease() {
  char byte = 0;
  return ReadByte(release_fd_, byte);
}

void ChildLink::Hold() {
  for (;;) ::pause();
}

void ChildLink::Exit(int code) { ::_exit(code); }

base::Result<std::unique_ptr<ForkedChild>> ForkedChild::Start(const Body& body) {
  int report[2];
  int release[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return base::Err(base::SyscallError("pipe", errno));
  if (::pipe2(release, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return base::Err(base::SyscallError("pipe", err));
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    for (int fd : {report[0], report[1], release[0], release[1]}) ::close(fd);
    return base::Err(base::SyscallError("fork", err));
  }
  if (pid == 0) {
    ::close(report[0]);
    ::close(release[1]);
    ChildLink link(report[1], release[0]);
    int code = kBodyThrew;
    try {
      code = body(link);
    } catch (...) {
    }
    ::_exit(code);
  }
  ::close(report[1]);
  ::close(release[0]);
  return std::unique_ptr<ForkedChild>(new ForkedChild(pid, report[0], release[1]));
}

ForkedChild::~ForkedChild() {
  if (!reaped_) {
    (void)Kill();
    (void)Wait();
  }
  CloseFd(report_fd_);
  CloseFd(release_fd_);
}

base::Result<bool> ForkedChild::WaitReport() {
  char byte = 0;
  if (report_fd_ < 0 || !ReadByte(report_fd_, byte)) {
    return base::Err("forked child " + std::to_string(pid_) + " ended without reporting");
  }
  return byte == 'y';
}

base::Status ForkedChild::Release() {
  if (release_fd_ < 0 || !WriteByte(release_fd_, 1)) {
    return base::Err("forked child " + std::to_string(pid_) + " cannot be released");
  }
  return {};
}

base::Result<int> ForkedChild::Wait() {
  if (!reaped_) {
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got != pid_) return base::Err(base::SyscallError("waitpid", errno));
    reaped_ = true;
    status_ = status;
  }
  if (WIFSIGNALED(status_)) return -WTERMSIG(status_);
  return WEXITSTATUS(status_);
}

base::Status ForkedChild::Kill() {
  if (reaped_) return {};
  if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) {
    return base::Err(base::SyscallError("kill", errno));
  }
  return {};
}

}  // namespace zuvi::platform
