// The child's side of starting a process, shared by Spawn (a child that executes its program) and
// Standby (a copy of this process that runs its entry instead): the set-up between the child's
// start and its program, its failure report, and the standard descriptors the parent prepares.
// Internal to platform/.
//
// Thread safety: PrepareChild and ChildFail run in the new child only; ChildStdio belongs to the
// thread that starts the child.
#pragma once

#include <sys/types.h>

#include "base/error.h"
#include "platform/process.h"

// Code that runs in a child sharing its parent's memory: no sanitizer bookkeeping.
#define ZUVI_CHILD_CODE __attribute__((no_sanitize("address", "undefined"), noinline))

namespace zuvi::platform::internal {

// What the child does between its start and its program, prepared by the parent. A child that
// runs on the parent's memory (Spawn's, until the exec) reads only this and writes only its own
// stack.
struct ChildSetup {
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* dir = nullptr;        // nullptr: stay in this process's directory
  int in = -1, out = -1, err = -1;  // the child's standard descriptors (err -1: this process's)
  int report_fd = -1;               // where a failure is written: {stage, errno}
  long max_fd = 1024;               // the highest descriptor number to reach without close_range
  bool death_signal = false;
  pid_t parent = 0;
  // A child that goes on running this very program (a standby) keeps its signal handlers, and
  // closes every other descriptor but report_fd; one that executes a program resets the
  // handlers and marks the other descriptors close-on-exec.
  bool same_program = false;
};

// The stages a failure report names.
inline constexpr int kStageSetup = 0;
inline constexpr int kStageChdir = 1;
inline constexpr int kStageExec = 2;

// Writes {stage, errno} to the report descriptor and ends the child with 127.
[[noreturn]] void ChildFail(const ChildSetup& c, int stage);

// Its own process group, the death signal unless it is to outlive us, signal handling, the
// standard descriptors, no other descriptor, the working directory. Only raw system calls;
// a failure ends the child through ChildFail.
void PrepareChild(const ChildSetup& c);

// Every descriptor above the standard ones but keep (-1: none) goes: marked close-on-exec for a
// child that executes a program, closed for one that runs on. Only raw system calls.
void DropDescriptors(const ChildSetup& c, int keep);

// Reads size bytes from fd, fewer at the descriptor's end or on an error: the bytes read.
size_t ReadFully(int fd, void* data, size_t size);

// The error of a failure report from a child started for options.
base::Error ChildFailure(const int report[2], const SpawnOptions& options);

// The child's standard input and output pipes (the Process keeps the parent's ends) and the
// /dev/null standard error that options ask for. Every descriptor is close-on-exec.
struct ChildStdio {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int null_fd = -1;
  const SpawnOptions* options = nullptr;

  static base::Result<ChildStdio> Open(const SpawnOptions& options);
  // The descriptors the child moves onto 0, 1 and 2 (err -1: this process's standard error).
  int child_in() const { return options->stdin_fd >= 0 ? options->stdin_fd : in[0]; }
  int child_out() const { return options->stdout_fd >= 0 ? options->stdout_fd : out[1]; }
  int child_err() const { return options->stderr_fd >= 0 ? options->stderr_fd : null_fd; }
  // Once the child has its own copies: closes the child's ends.
  void CloseChildEnds();
  // When no child was started: closes every descriptor.
  void CloseAll();
};

}  // namespace zuvi::platform::internal
