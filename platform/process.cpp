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
#include "platform/process_child.h"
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

using internal::ChildSetup;

// The child's side, on a stack of its own. Only raw system calls: sharing the parent's memory, it
// must not touch a lock, the allocator or a sanitizer's bookkeeping. errno is the parent's
// thread's, which is waiting.
ZUVI_CHILD_CODE int ChildMain(void* arg) {
  const ChildSetup& c = *static_cast<const ChildSetup*>(arg);
  internal::PrepareChild(c);
  ::syscall(SYS_execve, c.argv[0], c.argv, c.envp);
  internal::ChildFail(c, internal::kStageExec);
}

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
  ZUVI_ASSIGN_OR_RETURN(internal::ChildStdio stdio, internal::ChildStdio::Open(options));
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) {
    const base::Error failed = Errno("pipe");
    stdio.CloseAll();
    return base::Err(failed);
  }
  std::vector<char*> argv;
  for (const std::string& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : options.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const long max_fd = ::sysconf(_SC_OPEN_MAX);
  internal::ChildSetup setup{.argv = argv.data(),
                             .envp = envp.data(),
                             .dir = options.dir.empty() ? nullptr : options.dir.c_str(),
                             .in = stdio.child_in(),
                             .out = stdio.child_out(),
                             .err = stdio.child_err(),
                             .report_fd = err[1],
                             .max_fd = max_fd > 0 ? max_fd : 1024,
                             .death_signal = !options.outlive_parent,
                             .parent = ::getpid()};
  // When this returns the child has executed the program, or failed and said why: its process
  // group is set already.
  const pid_t pid = StartChild(setup);
  if (pid < 0) {
    const base::Error failed = Errno("spawn");
    stdio.CloseAll();
    for (int fd : err) ::close(fd);
    return base::Err(failed);
  }
  stdio.CloseChildEnds();
  ::close(err[1]);
  std::unique_ptr<Process> p = Process::Adopt(pid, options.outlive_parent, stdio);
  // The error pipe closes on a successful exec; before that the child writes why it failed.
  int report[2] = {0, 0};
  const size_t got = internal::ReadFully(err[0], report, sizeof report);
  ::close(err[0]);
  if (got == sizeof report) {
    (void)p->Wait();
    return base::Err(internal::ChildFailure(report, options));
  }
  return p;
}

std::unique_ptr<Process> Process::Adopt(int pid, bool outlive, internal::ChildStdio& stdio) {
  std::unique_ptr<Process> p(new Process());
  p->pid_ = pid;
  p->outlive_ = outlive;
  p->pidfd_ = PidfdOpen(pid);
  p->stdin_ = std::make_shared<PipeWriter>(stdio.in[1]);
  p->stdout_ = std::make_shared<PipeReader>(stdio.out[0]);
  stdio.in[1] = -1;
  stdio.out[0] = -1;
  return p;
}

}  // namespace zuvi::platform
