// Early write-back of file data: asks the kernel to start writing a range of a file's dirty pages
// to its device now, without waiting for it, so that a later Sync finds little left to write
// instead of flushing everything at once.
//
// Thread safety: may be called from any thread, also on a File another thread writes to.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "base/fs.h"

namespace zuvi::platform {

// Starts writing the dirty pages of f's bytes [offset, offset + length) to the device. It only
// starts the write: the data is durable after a Sync, never because of this call. A file that
// is closed or whose file system cannot do it gives an error; callers may treat it as a hint.
base::Status StartWriteback(const base::File& f, int64_t offset, int64_t length);

// The bytes of a file written in order from its start: each time a full window of them has been
// written since the last, that window is started for the device (a hint, as above).
class WritebackWindows {
 public:
  explicit WritebackWindows(int64_t window) : window_(window) {}
  // Counts n more bytes written to f.
  void Wrote(const base::File& f, int64_t n) {
    written_ += n;
    if (written_ - started_ < window_) return;
    (void)StartWriteback(f, started_, written_ - started_);
    started_ = written_;
  }

 private:
  const int64_t window_;
  int64_t written_ = 0;  // bytes written so far
  int64_t started_ = 0;  // of them, the ones started for the device
};

}  // namespace zuvi::platform
