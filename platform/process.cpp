#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

namespace zuvi::platform {
namespace {

base::Error Errno(std::string_view what) {
  return base::Error(fmt::format("platform: {}: {}", what, std::strerror(errno)));
}

// Waits until fd is ready for events or wake_fd is signalled. False when woken.
base::Result<bool> PollReady(int fd, short events, int wake_fd) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Err(Errno("poll"));
    }
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

// A write to a pipe whose reader is gone must fail with EPIPE, not end the process.
void IgnoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

void Signal(int wake_fd) {
  const uint64_t one = 1;
  (void)!::write(wake_fd, &one, sizeof one);
}

}  // namespace

PipeReader::PipeReader(int fd) : fd_(fd), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PipeReader::~PipeReader() {
  ::close(fd_);
  ::close(wake_fd_);
}

base::Result<size_t> PipeReader::Read(std::span<uint8_t> buf) {
  if (buf.empty()) return size_t{0};
  for (;;) {
    if (closed_.load()) return base::Err(kErrPipeClosed);
    ZUVI_ASSIGN_OR_RETURN(bool ready, PollReady(fd_, POLLIN, wake_fd_));
    if (!ready) return base::Err(kErrPipeClosed);
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) return base::Err(base::kErrEOF);
    if (errno == EINTR || errno == EAGAIN) continue;
    return base::Err(Errno("read"));
  }
}

base::Status PipeReader::Close() {
  if (!closed_.exchange(true)) Signal(wake_fd_);
  return {};
}

PipeWriter::PipeWriter(int fd) : fd_(fd), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  IgnoreSigpipe();
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

PipeWriter::~PipeWriter() {
  (void)Close();
  ::close(wake_fd_);
}

base::Status PipeWriter::Write(std::span<const uint8_t> data) {
  std::lock_guard<std::mutex> lock(mu_);
  size_t done = 0;
  while (done < data.size()) {
    if (closed_.load() || fd_ < 0) return base::Err(kErrPipeClosed);
    const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      ZUVI_ASSIGN_OR_RETURN(bool ready, PollReady(fd_, POLLOUT, wake_fd_));
      if (!ready) return base::Err(kErrPipeClosed);
      continue;
    }
    if (n < 0 && errno == EPIPE) return base::Err(kErrPipeClosed, "platform: broken pipe");
    return base::Err(Errno("write"));
  }
  return {};
}

base::Status PipeWriter::Close() {
  if (!closed_.exchange(true)) Signal(wake_fd_);
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  return {};
}

base::Result<Pipe> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::Err(Errno("pipe"));
  return Pipe{std::make_unique<PipeReader>(fds[0]), std::make_unique<PipeWriter>(fds[1])};
}

Process::~Process() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!reaped_ && pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    reaped_ = true;
  }
}

base::Result<int> Process::Wait() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!reaped_) {
    for (;;) {
      if (::waitpid(pid_, &status_, 0) >= 0) break;
      if (errno != EINTR) return base::Err(Errno("waitpid"));
    }
    reaped_ = true;
  }
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) return -WTERMSIG(status_);
  return -1;
}

base::Status Process::Kill() {
  // Not under mu_: Wait may hold it while it blocks on this very child.
  if (pid_ > 0 && ::kill(-pid_, SIGKILL) != 0 && errno != ESRCH) return base::Err(Errno("kill"));
  return {};
}

base::Result<std::unique_ptr<Process>> Spawn(const SpawnOptions& options) {
  if (options.argv.empty()) return base::Err("platform: spawn: empty argv");
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return base::Err(Errno("pipe"));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return base::Err(Errno("pipe"));
  }
  std::vector<char*> argv;
  for (const std::string& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : options.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    return base::Err(Errno("fork"));
  }
  if (pid == 0) {
    // Child: only async-signal-safe calls until exec.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also from the parent, so Kill works before the child runs
  ::close(in[0]);
  ::close(out[1]);
  std::unique_ptr<Process> p(new Process());
  p->pid_ = pid;
  p->stdin_ = std::make_shared<PipeWriter>(in[1]);
  p->stdout_ = std::make_shared<PipeReader>(out[0]);
  return p;
}

}  // namespace zuvi::platform
