// A copy of this process, forked while it still runs a single thread, that waits to be started
// as a child of this very executable: Start turns it into what Spawn would have started for the
// same options, except that instead of executing the program anew (and paying the dynamic
// loader again) it runs the program's entry on the image it already has.
//
//   // first, before the process starts any thread
//   base::Result<std::unique_ptr<Standby>> standby = Standby::Fork(entry);
//   ...
//   // options.argv[0] is this executable
//   auto child = standby ? (*standby)->Start(options) : base::Err(standby.error());
//   if (!child) child = Spawn(options);
//
// Fork refuses (kErrStandbyRefused) when a second thread exists: a fork copies the calling
// thread only, and whatever another thread held locked stays locked in the copy. The copy keeps
// only its standard descriptors; it waits on a socket of its own and holds nothing else.
//
// Start hands it the options. It then takes the set-up Spawn's child takes before its exec (its
// own process group, the death signal unless it is to outlive us, the standard descriptors,
// nothing else open, the working directory) and the environment, and Start returns the running
// child as a Process (the same waiting and killing as Spawn's). The child keeps this program's
// signal handlers (its exec would have installed the same ones again: fork before installing
// any of your own) and exits with entry(options.argv) as main's return would. Start refuses, and
// the standby keeps waiting, when options.argv[0] is not this executable. A standby destroyed
// without being started ends at once (_exit(0): no handler runs, nothing is flushed or written)
// and is reaped; so does one whose Fork caller ends.
//
// The death signal of a started standby follows the thread that forked it (the process's main
// thread, at the start).
//
// Thread safety: Fork runs on the only thread; a Standby is used by one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/process.h"

namespace zuvi::platform {

inline const base::ErrorKind kErrStandbyRefused{"platform: standby refused"};

class Standby {
 public:
  // The program's entry in the started child: its exit status.
  using Entry = std::function<int(const std::vector<std::string>& argv)>;

  static base::Result<std::unique_ptr<Standby>> Fork(Entry entry);
  ~Standby();  // ends and reaps a standby that was not started
  Standby(const Standby&) = delete;
  Standby& operator=(const Standby&) = delete;

  int pid() const { return pid_; }
  // The child running entry(options.argv), as Spawn(options) starts a program. Once it has
  // answered (started or failed), the standby is used up.
  base::Result<std::unique_ptr<Process>> Start(const SpawnOptions& options);

 private:
  Standby(int pid, int control) : pid_(pid), control_(control) {}
  void Dismiss();
  int pid_;
  int control_;  // -1 once started or dismissed
};

// The number of threads this process runs.
base::Result<int> ThreadCount();

}  // namespace zuvi::platform
