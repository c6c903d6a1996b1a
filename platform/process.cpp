#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/fs.h"
#include "platform/event_fd.h"
#include "platform/sigpipe.h"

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

base::Result<size_t> PipeReader::TryRead(std::span<uint8_t> buf) {
  std::call_once(nonblocking_,
                 [this] { ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK); });
  if (buf.empty()) return size_t{0};
  for (;;) {
    if (closed_.load()) return base::Err(kErrPipeClosed);
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) return base::Err(base::kErrEOF);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return size_t{0};
    return base::Err(Errno("read"));
  }
}

base::Status PipeReader::Close() {
  if (!closed_.exchange(true)) SignalEventFd(wake_fd_);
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
  if (!closed_.exchange(true)) SignalEventFd(wake_fd_);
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

namespace {

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

// Waits for the child to change state; with WNOWAIT it stays waitable.
int WaitChild(pid_t pid, int pidfd, int flags, siginfo_t* info) {
  for (;;) {
    int r;
    if (pidfd >= 0) {
      r = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), info, WEXITED | flags);
    } else {
      r = ::waitid(P_PID, static_cast<id_t>(pid), info, WEXITED | flags);
    }
    if (r == 0 || errno != EINTR) return r;
  }
}

int StatusOf(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return -info.si_status;
}

// What the child does between its start and the exec, prepared by the parent. The child runs on
// the parent's memory (the parent waits until the exec or the child's end), so it reads only
// this and writes only its own stack.
struct ChildSetup {
  char* const* argv;
  char* const* envp;
  const char* dir;   // nullptr: stay in this process's directory
  int in, out, err;  // the child's standard descriptors (err -1: this process's)
  int report_fd;     // where a failure before the exec is written: {stage, errno}
  long max_fd;       // the highest descriptor number to mark close-on-exec without close_range
  bool death_signal;
  pid_t parent;
};

// The child's side, on a stack of its own. Only raw system calls: sharing the parent's memory, it
// must not touch a lock, the allocator or a sanitizer's bookkeeping. errno is the parent's
// thread's, which is waiting.
#define ZUVI_CHILD_CODE __attribute__((no_sanitize("address", "undefined"), noinline))

[[noreturn]] ZUVI_CHILD_CODE void ChildFail(const ChildSetup& c, int stage) {
  const int report[2] = {stage, errno};
  ::syscall(SYS_write, c.report_fd, report, sizeof report);
  ::syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

// dup2 without the C library: a descriptor moved onto its own number keeps its flags.
ZUVI_CHILD_CODE bool MoveFd(int from, int to) {
  if (from == to) return true;
  return ::syscall(SYS_dup3, from, to, 0) >= 0;
}

ZUVI_CHILD_CODE int ChildMain(void* arg) {
  const ChildSetup& c = *static_cast<const ChildSetup*>(arg);
  ::syscall(SYS_setpgid, 0, 0);
  if (c.death_signal) {
    ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::syscall(SYS_getppid) != c.parent) ::syscall(SYS_exit_group, 127);
  }
  // Every signal arrives blocked (the parent blocked them around the start). A handler of the
  // parent's would run on the parent's memory: each one goes back to its default before any
  // signal is let through; ignored ones stay ignored, as across a fork and exec, but SIGPIPE.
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
  const uint64_t none = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
  // Moving a descriptor onto 0, 1 or 2 clears close-on-exec on it only.
  if (!MoveFd(c.in, 0) || !MoveFd(c.out, 1)) ChildFail(c, 0);
  if (c.err >= 0 && !MoveFd(c.err, 2)) ChildFail(c, 0);
  bool marked = false;
#ifdef SYS_close_range
  marked = ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) == 0;
#endif
  for (long fd = 3; !marked && fd < c.max_fd; ++fd) ::syscall(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
  if (c.dir != nullptr && ::syscall(SYS_chdir, c.dir) != 0) ChildFail(c, 1);
  ::syscall(SYS_execve, c.argv[0], c.argv, c.envp);
  ChildFail(c, 2);
}

#undef ZUVI_CHILD_CODE

// Starts the child with clone(CLONE_VM | CLONE_VFORK): it runs on this process's memory until it
// has executed the program, where a fork would first copy the page tables of every library and
// heap page (milliseconds for a large program) only for the exec to drop them. This thread waits
// meanwhile, with every signal blocked so that none reaches the child's borrowed memory before it
// has reset its handlers. The child's pid, or -1 with errno.
pid_t StartChild(ChildSetup& setup) {
  constexpr size_t kStack = 64 * 1024;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return -1;
  sigset_t all;
  sigset_t was;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &was);
  const pid_t pid = ::clone(ChildMain, static_cast<char*>(stack) + kStack,
                            CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
  const int clone_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &was, nullptr);
  ::munmap(stack, kStack);
  errno = clone_errno;
  return pid;
}

}  // namespace

Process::~Process() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!reaped_ && pid_ > 0 && !outlive_) {
      ::kill(-pid_, SIGKILL);
      siginfo_t info{};
      if (WaitChild(pid_, pidfd_, 0, &info) == 0) status_ = StatusOf(info);
      reaped_ = true;
    }
  }
  if (pidfd_ >= 0) ::close(pidfd_);
}

base::Result<int> Process::Wait() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!reaped_) {
    siginfo_t info{};
    if (WaitChild(pid_, pidfd_, WNOWAIT, &info) != 0) return base::Err(Errno("waitid"));
    // The unreaped child keeps its process group ID from being reused, so this reaches only
    // the processes it left behind.
    ::kill(-pid_, SIGKILL);
    if (WaitChild(pid_, pidfd_, 0, &info) != 0) return base::Err(Errno("waitid"));
    status_ = StatusOf(info);
    reaped_ = true;
  }
  return status_;
}

base::Result<int> Process::Reap() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!reaped_) {
    siginfo_t info{};
    if (WaitChild(pid_, pidfd_, 0, &info) != 0) return base::Err(Errno("waitid"));
    status_ = StatusOf(info);
    reaped_ = true;
  }
  return status_;
}

base::Status Process::WaitExited(const base::Context& ctx) {
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return base::Err(Errno("eventfd"));
  base::Status result;
  {
    base::CallbackHandle on_done = ctx.OnDone([wake] { SignalEventFd(wake); });
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mu_, std::try_to_lock);
        if (lock.owns_lock() && reaped_) break;
      }
      siginfo_t info{};
      info.si_pid = 0;
      if (pidfd_ < 0) {
        // Without a pidfd, poll the child's state.
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG) != 0 ||
            info.si_pid != 0) {
          break;
        }
        if (ctx.Done()) {
          result = ctx.Err();
          break;
        }
        pollfd fds[1] = {{wake, POLLIN, 0}};
        (void)::poll(fds, 1, 10);
        continue;
      }
      pollfd fds[2] = {{pidfd_, POLLIN, 0}, {wake, POLLIN, 0}};
      const int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = base::Err(Errno("poll"));
        break;
      }
      if (fds[0].revents != 0) break;
      if (fds[1].revents != 0 && ctx.Done()) {
        result = ctx.Err();
        break;
      }
    }
  }
  ::close(wake);
  return result;
}

base::Status Process::Kill() {
  // Not under mu_: Wait may hold it while it blocks on this very child, which stays unreaped
  // (and so keeps its group ID) until Wait returns.
  if (pid_ <= 0) return {};
  if (::kill(-pid_, SIGKILL) != 0 && errno != ESRCH) return base::Err(Errno("kill"));
  return {};
}

namespace {

// PR_SET_PDEATHSIG fires when the thread that forked the child ends, not the whole process, so
// every child is forked by one thread that lives as long as the process.
class Spawner {
 public:
  static Spawner& Get() {
    static Spawner* s = new Spawner();  // never destroyed: its thread outlives main
    return *s;
  }
  void Run(const std::function<void()>& job) {
    if (std::this_thread::get_id() == id_) {
      job();
      return;
    }
    std::unique_lock<std::mutex> lock(mu_);
    Job j{&job, false};
    queue_.push_back(&j);
    cv_.notify_all();
    cv_.wait(lock, [&] { return j.done; });
  }

 private:
  struct Job {
    const std::function<void()>* fn;
    bool done;
  };
  Spawner() {
    std::thread t([this] { Loop(); });
    id_ = t.get_id();
    t.detach();
  }
  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return !queue_.empty(); });
      Job* j = queue_.front();
      queue_.pop_front();
      lock.unlock();
      (*j->fn)();
      lock.lock();
      j->done = true;
      cv_.notify_all();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job*> queue_;
  std::thread::id id_;
};

}  // namespace

base::Result<std::unique_ptr<Process>> Spawn(const SpawnOptions& options) {
  base::Result<std::unique_ptr<Process>> result = base::Err("platform: spawn: not run");
  Spawner::Get().Run([&] { result = SpawnHere(options); });
  return result;
}

base::Result<std::unique_ptr<Process>> SpawnHere(const SpawnOptions& options) {
  if (options.argv.empty()) return base::Err("platform: spawn: empty argv");
  IgnoreSigpipe();
  int in[2];
  int out[2];
  int err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return base::Err(Errno("pipe"));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return base::Err(Errno("pipe"));
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    return base::Err(Errno("pipe"));
  }
  int null_fd = -1;
  if (options.stderr_to_null) {
    null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) {
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
      return base::Err(Errno("open /dev/null"));
    }
  }
  std::vector<char*> argv;
  for (const std::string& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : options.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const long max_fd = ::sysconf(_SC_OPEN_MAX);
  ChildSetup setup{.argv = argv.data(),
                   .envp = envp.data(),
                   .dir = options.dir.empty() ? nullptr : options.dir.c_str(),
                   .in = options.stdin_fd >= 0 ? options.stdin_fd : in[0],
                   .out = options.stdout_fd >= 0 ? options.stdout_fd : out[1],
                   .err = options.stderr_fd >= 0 ? options.stderr_fd : null_fd,
                   .report_fd = err[1],
                   .max_fd = max_fd > 0 ? max_fd : 1024,
                   .death_signal = !options.outlive_parent,
                   .parent = ::getpid()};
  // When this returns the child has executed the program, or failed and said why: its process
  // group is set already.
  const pid_t pid = StartChild(setup);
  if (pid < 0) {
    const base::Error failed = Errno("spawn");
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], null_fd}) {
      if (fd >= 0) ::close(fd);
    }
    return base::Err(failed);
  }
  for (int fd : {in[0], out[1], err[1], null_fd}) {
    if (fd >= 0) ::close(fd);
  }
  std::unique_ptr<Process> p(new Process());
  p->pid_ = pid;
  p->outlive_ = options.outlive_parent;
  p->pidfd_ = PidfdOpen(pid);
  p->stdin_ = std::make_shared<PipeWriter>(in[1]);
  p->stdout_ = std::make_shared<PipeReader>(out[0]);
  // The error pipe closes on a successful exec; before that the child writes why it failed.
  int report[2] = {0, 0};
  size_t got = 0;
  while (got < sizeof report) {
    const ssize_t n = ::read(err[0], reinterpret_cast<char*>(report) + got, sizeof report - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(err[0]);
  if (got == sizeof report) {
    (void)p->Wait();
    const int errnum = report[1];
    if (report[0] == 1) return base::Err(base::PathError("platform: chdir", options.dir, errnum));
    if (report[0] == 2)
      return base::Err(base::PathError("platform: exec", options.argv[0], errnum));
    return base::Err(base::SyscallError("platform: spawn", errnum));
  }
  return p;
}

}  // namespace zuvi::platform
