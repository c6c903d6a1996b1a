// A copy of this process made by fork(2) that runs one function and exits with its result: a
// second instance of the program holding a lock, a file or a database the way another process
// would, dying at a chosen moment. Meant for tests; the copy has only the forking thread.
//
//   auto child = ForkedChild::Start([&](ChildLink& link) -> int {
//     auto lock = TakeLock();
//     link.Report(lock.has_value());
//     link.Hold();  // until killed
//   });
//   ASSERT_TRUE(child && (*child)->WaitReport().value_or(false));
//   ...
//   (*child)->Kill();
//   (*child)->Wait();
//
// The parent and the child talk over two pipes: Report sends one flag up, Release lets a child
// waiting in AwaitRelease go on.
//
// Thread safety: a ForkedChild is used by one thread at a time. The body runs in the child, where
// only async-signal-safe work is strictly safe if other threads held locks at the fork; tests keep
// their bodies to the code under test.
#pragma once

#include <functional>
#include <memory>

#include "base/error.h"

namespace zuvi::platform {

// The child's end of the pipes; handed to the body.
class ChildLink {
 public:
  // Tells the parent's WaitReport one flag (the first report counts).
  void Report(bool ok);
  // Blocks until the parent calls Release (true) or goes away without (false).
  bool AwaitRelease();
  // Blocks until the process is killed.
  [[noreturn]] void Hold();
  // Ends the child at once with code: no destructor runs and nothing is flushed or closed, the
  // way a crash leaves files, locks and transactions behind.
  [[noreturn]] void Exit(int code);

 private:
  friend class ForkedChild;
  ChildLink(int report_fd, int release_fd) : report_fd_(report_fd), release_fd_(release_fd) {}
  int report_fd_;
  int release_fd_;
};

class ForkedChild {
 public:
  // The child's exit code comes from body's return value (an exception ends it with code 70),
  // or from ChildLink::Exit.
  using Body = std::function<int(ChildLink&)>;

  // Forks; the child runs body and exits without running this process's exit handlers.
  static base::Result<std::unique_ptr<ForkedChild>> Start(const Body& body);
  // Kills and reaps a child still running.
  ~ForkedChild();
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  int pid() const { return pid_; }
  // The flag the child reported; an error when it ended without reporting.
  base::Result<bool> WaitReport();
  // Lets a child blocked in AwaitRelease go on.
  base::Status Release();
  // Waits for the child to end: its exit code, or -signal when a signal ended it.
  base::Result<int> Wait();
  // Sends SIGKILL to the child; an ended child is not an error.
  base::Status Kill();

 private:
  ForkedChild(int pid, int report_fd, int release_fd)
      : pid_(pid), report_fd_(report_fd), release_fd_(release_fd) {}
  int pid_;
  int report_fd_;   // read end of the child's reports
  int release_fd_;  // write end of the release pipe
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace zuvi::platform
