// Waiting until one descriptor is readable, a time has passed, or another thread asks the waiter
// to wake up.
//
//   auto w = platform::ReadableWait::New();
//   switch ((*w)->Wait(fd, 1000).value()) { ... }   // on the waiting thread
//   (*w)->Wake();                                    // from any thread
//
// Thread safety: Wait on one thread at a time; Wake from any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "base/error.h"

namespace zuvi::platform {

class ReadableWait {
 public:
  enum class Woken { kReadable, kWoken, kTimeout };

  static base::Result<std::unique_ptr<ReadableWait>> New();
  ~ReadableWait();
  ReadableWait(const ReadableWait&) = delete;
  ReadableWait& operator=(const ReadableWait&) = delete;

  // timeout_ms < 0 waits without a limit. A Wake that came before the call is taken at once.
  base::Result<Woken> Wait(int fd, int64_t timeout_ms);
  void Wake();

 private:
  explicit ReadableWait(int wake_fd) : wake_fd_(wake_fd) {}
  int wake_fd_;
};

}  // namespace zuvi::platform
