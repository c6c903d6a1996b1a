#include "platform/term_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "base/fs.h"

namespace zuvi::platform {

namespace {

std::atomic<int> g_write_fd{-1};

void OnSignal(int) {
  const int saved = errno;
  const int fd = g_write_fd.load();
  if (fd >= 0) {
    const char b = 1;
    (void)!::write(fd, &b, 1);
  }
  errno = saved;
}

struct Watch {
  int sig_pipe[2] = {-1, -1};
  int stop_pipe[2] = {-1, -1};
  struct sigaction old_int {};
  struct sigaction old_term {};
  std::thread thread;
  std::once_flag stopped;
};

void ClosePair(int (&p)[2]) {
  for (int& fd : p) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace

base::Result<StopWatch> WatchTermination(std::function<void()> on_signal) {
  auto w = std::make_shared<Watch>();
  if (::pipe2(w->sig_pipe, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(w->stop_pipe, O_CLOEXEC) != 0) {
    const int err = errno;
    ClosePair(w->sig_pipe);
    ClosePair(w->stop_pipe);
    return base::Err(base::SyscallError("pipe2", err));
  }
  int expected = -1;
  if (!g_write_fd.compare_exchange_strong(expected, w->sig_pipe[1])) {
    ClosePair(w->sig_pipe);
    ClosePair(w->stop_pipe);
    return base::Err("a termination watch is already installed");
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, &w->old_int);
  ::sigaction(SIGTERM, &sa, &w->old_term);
  w->thread = std::thread([w, on_signal = std::move(on_signal)] {
    pollfd fds[2] = {{w->sig_pipe[0], POLLIN, 0}, {w->stop_pipe[0], POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents != 0) {
        char buf[16];
        while (::read(w->sig_pipe[0], buf, sizeof buf) > 0) {
        }
        // Asked once: another signal does what it would without the watch, so that a process
        // whose orderly end hangs can still be ended by one.
        ::sigaction(SIGINT, &w->old_int, nullptr);
        ::sigaction(SIGTERM, &w->old_term, nullptr);
        on_signal();
        return;
      }
    }
  });
  return StopWatch([w] {
    std::call_once(w->stopped, [&] {
      ::sigaction(SIGINT, &w->old_int, nullptr);
      ::sigaction(SIGTERM, &w->old_term, nullptr);
      g_write_fd.store(-1);
      const char b = 1;
      (void)!::write(w->stop_pipe[1], &b, 1);
      if (w->thread.joinable() && w->thread.get_id() != std::this_thread::get_id()) {
        w->thread.join();
      } else if (w->thread.joinable()) {
        w->thread.detach();
      }
      ClosePair(w->sig_pipe);
      ClosePair(w->stop_pipe);
    });
  });
}

}  // namespace zuvi::platform
