// Waking the poll of an eventfd.
#pragma once

#include <unistd.h>

#include <cstdint>

namespace zuvi::platform {

// Adds one to the eventfd's counter, which makes it readable; a counter that is full is readable
// already, so a failed write loses nothing.
inline void SignalEventFd(int fd) {
  const uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

}  // namespace zuvi::platform
