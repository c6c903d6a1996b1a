// For tests: a lower limit on the size files of this process may grow to, for as long as the
// object lives, so that a write past it fails (EFBIG) as on a full disk, instead of raising
// SIGXFSZ. The limit holds for every thread of the process: use it only while no other thread
// writes files.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>

namespace zuvi::platform::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(int64_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old_action_);
    getrlimit(RLIMIT_FSIZE, &old_limit_);
    rlimit lower = old_limit_;
    lower.rlim_cur = static_cast<rlim_t>(bytes);
    set_ = setrlimit(RLIMIT_FSIZE, &lower) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_limit_);
    sigaction(SIGXFSZ, &old_action_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // Whether the limit is in force.
  bool set() const { return set_; }

 private:
  struct sigaction old_action_ {};
  rlimit old_limit_{};
  bool set_ = false;
};

}  // namespace zuvi::platform::testing
