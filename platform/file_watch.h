// Change notifications for the entries of one directory (inotify on Linux).
//
// The directory itself is watched, not single files, so that a file replaced by a rename is still
// seen. Each event names the entry concerned; events for the directory itself carry an empty
// name.
//
// Thread safety: one thread calls Next at a time; Wake may be called from any thread, also while
// Next blocks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace zuvi::platform {

class DirWatcher {
 public:
  // Starts watching dir for entries created, written, renamed in or out, removed or changed in
  // their attributes. A written file is reported when its writer closes it, not at each write: a
  // database beside the watched file writes its log thousands of times a second, and each event
  // would cost the writer a wake-up of the watching thread.
  static base::Result<std::unique_ptr<DirWatcher>> Open(const std::string& dir);
  ~DirWatcher();
  DirWatcher(const DirWatcher&) = delete;
  DirWatcher& operator=(const DirWatcher&) = delete;

  // Blocks until events arrive or Wake is called; returns the names of the entries concerned (an
  // empty list after a wake-up with no events). A failure to read the events is returned; the
  // watcher stays usable.
  base::Result<std::vector<std::string>> Next();
  // Makes a blocked (or the next) Next return.
  void Wake();

 private:
  DirWatcher(int inotify_fd, int wake_fd) : inotify_fd_(inotify_fd), wake_fd_(wake_fd) {}

  int inotify_fd_ = -1;
  int wake_fd_ = -1;  // an eventfd
};

}  // namespace zuvi::platform
