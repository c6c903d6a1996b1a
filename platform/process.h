// Child processes with pipes, and the pipe ends themselves.
//
// A pipe end's Close wakes a Read or Write blocked on it from another thread (the call then fails
// with kErrPipeClosed); the descriptor itself is released when the object is destroyed.
//
// Containment: a spawned child leads a process group of its own, gets SIGKILL when the parent
// dies (PR_SET_PDEATHSIG) and is tracked by a pidfd, so nothing waits on other children. Kill
// ends the whole group, and Wait kills whatever is left of the group before it reaps the child,
// so descendants never outlive it. The child inherits no descriptor but its standard input and
// output (and standard error unless it goes to /dev/null), starts with default signal handling
// (SIGPIPE included, which this process ignores) and an empty signal mask. A program that cannot
// be executed (missing, not executable, on a noexec mount, bad working directory) fails Spawn
// with the reason and its errno (base::ErrnoOf).
//
// Thread safety: one reader and one writer per pipe end at a time; Close may be called from any
// thread at any time. Process methods may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"

namespace zuvi::platform {

namespace internal {
struct ChildStdio;
}  // namespace internal

inline const base::ErrorKind kErrPipeClosed{"platform: pipe closed"};

class PipeReader final : public base::Reader {
 public:
  explicit PipeReader(int fd);  // takes ownership of fd
  ~PipeReader() override;
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  // kErrEOF once the write end is closed and drained.
  base::Result<size_t> Read(std::span<uint8_t> buf) override;
  base::Status Close();
  // The descriptor, for handing the read end to a child (SpawnOptions::stdin_fd).
  int fd() const { return fd_; }

  // For readers that wait for input themselves (poll fd() for input and closed_fd() for Close):
  // reads what has arrived without waiting, 0 bytes when nothing has; kErrEOF at the end,
  // kErrPipeClosed after Close. The first call makes the descriptor non-blocking for good, so
  // call it only on a pipe that is no longer handed to a child.
  base::Result<size_t> TryRead(std::span<uint8_t> buf);
  // Readable from the moment Close is called.
  int closed_fd() const { return wake_fd_; }

 private:
  int fd_;
  int wake_fd_;
  std::atomic<bool> closed_{false};
  std::once_flag nonblocking_;
};

class PipeWriter final : public base::Writer {
 public:
  explicit PipeWriter(int fd);  // takes ownership of fd
  ~PipeWriter() override;
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;
  base::Status Write(std::span<const uint8_t> data) override;
  // Wakes a blocked Write, then closes the descriptor so that the reader sees the end.
  base::Status Close();
  // The descriptor, for handing the write end to a child (SpawnOptions::stderr_fd).
  int fd() const { return fd_; }

 private:
  std::mutex mu_;  // held by Write while it uses fd_
  int fd_;
  int wake_fd_;
  std::atomic<bool> closed_{false};
};

struct Pipe {
  std::unique_ptr<PipeReader> reader;
  std::unique_ptr<PipeWriter> writer;
};
base::Result<Pipe> MakePipe();

struct SpawnOptions {
  std::vector<std::string> argv{};  // argv[0] is the program's path
  std::vector<std::string> env{};   // the child's whole environment, "KEY=value"
  std::string dir{};                // working directory; empty: this process's
  bool stderr_to_null = false;      // else the child's standard error is this process's
  // Descriptors the child gets as its standard input, output or error instead of the pipes (and
  // instead of stderr_to_null); -1 keeps the default. They stay owned by the caller.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // The child survives this process: no death signal, and destroying the Process neither kills
  // nor reaps it. For programs that hand over to a longer-lived process and exit.
  bool outlive_parent = false;
};

class Process {
 public:
  ~Process();  // kills and reaps a child still running, unless it was spawned to outlive us
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int pid() const { return pid_; }
  // The pidfd of the child, or -1 where the kernel offers none.
  int pidfd() const { return pidfd_; }
  // The child's standard input and output; owned by the Process.
  PipeWriter& stdin_pipe() { return *stdin_; }
  PipeReader& stdout_pipe() { return *stdout_; }
  std::shared_ptr<PipeWriter> shared_stdin() { return stdin_; }
  std::shared_ptr<PipeReader> shared_stdout() { return stdout_; }

  // Waits for the child to end: its exit code, or -signal when a signal ended it. Kills what is
  // left of the child's process group before reaping it.
  base::Result<int> Wait();
  // Waits for the child to end and reaps it like Wait, but leaves its process group alone: for a
  // launcher (xdg-open) whose programs are meant to keep running after it exits.
  base::Result<int> Reap();
  // Waits until the child has ended, without reaping it; the context's error when ctx ends first.
  base::Status WaitExited(const base::Context& ctx);
  // Sends SIGKILL to the child's process group.
  base::Status Kill();

 private:
  friend base::Result<std::unique_ptr<Process>> SpawnHere(const SpawnOptions& options);
  friend class Standby;
  Process() = default;
  // The started child pid, with the parent's ends of stdio's pipes (taken from it).
  static std::unique_ptr<Process> Adopt(int pid, bool outlive, internal::ChildStdio& stdio);
  int pid_ = -1;
  int pidfd_ = -1;
  std::mutex mu_;
  bool reaped_ = false;
  bool outlive_ = false;
  int status_ = 0;
  std::shared_ptr<PipeWriter> stdin_;
  std::shared_ptr<PipeReader> stdout_;
};

// Starts argv[0] with the given environment, working directory and standard error. The fork
// happens on a thread that lives as long as this process, so the child's death signal follows
// the process, not the calling thread.
base::Result<std::unique_ptr<Process>> Spawn(const SpawnOptions& options);
// The same on the calling thread; for the spawning thread only.
base::Result<std::unique_ptr<Process>> SpawnHere(const SpawnOptions& options);

}  // namespace zuvi::platform
