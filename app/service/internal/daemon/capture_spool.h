// The parts of clipboard states set aside in files while they wait for the engine, so that a
// burst of large copies is kept whole without being held in memory all at once.
//
// Each part goes to a file of its own (mode 0600) in a private directory; taking the parts back
// reads and removes their files.
//
// Thread safety: a spool may be used from any thread; each call touches only its own files.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "platform/clipboard/types.h"

namespace zuvi::daemon {

class CaptureSpool {
 public:
  // dir is created (0700) when missing; files an earlier run left there are removed.
  static base::Result<CaptureSpool> Open(std::string dir);

  // Writes the bytes of every part that has any to a file and empties them: the files' paths, in
  // part order (empty for a part without bytes). On failure nothing is left behind and the parts
  // are as they were.
  base::Result<std::vector<std::string>> SetAside(std::vector<platform::clipboard::Part>& parts);
  // Reads back what SetAside wrote for parts (paths as it gave them) and removes the files, all
  // of them even when one cannot be read. A part that cannot be read back is left empty and
  // fails the call, with the first such error.
  base::Status TakeBack(std::vector<platform::clipboard::Part>& parts,
                        const std::vector<std::string>& paths);

  const std::string& dir() const { return dir_; }

 private:
  explicit CaptureSpool(std::string dir) : dir_(std::move(dir)) {}
  std::string dir_;
};

}  // namespace zuvi::daemon
