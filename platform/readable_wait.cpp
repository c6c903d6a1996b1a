#include "platform/readable_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/event_fd.h"

namespace zuvi::platform {

base::Result<std::unique_ptr<ReadableWait>> ReadableWait::New() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return base::Err(std::string("eventfd: ") + std::strerror(errno));
  return std::unique_ptr<ReadableWait>(new ReadableWait(fd));
}

ReadableWait::~ReadableWait() { ::close(wake_fd_); }

base::Result<ReadableWait::Woken> ReadableWait::Wait(int fd, int64_t timeout_ms) {
  pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {fd, POLLIN, 0}};
  const int timeout =
      timeout_ms < 0 ? -1 : static_cast<int>(std::min<int64_t>(timeout_ms, 1 << 30));
  for (;;) {
    const int n = ::poll(fds, 2, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Err(std::string("poll: ") + std::strerror(errno));
    }
    if (n == 0) return Woken::kTimeout;
    if ((fds[0].revents & POLLIN) != 0) {
      uint64_t count = 0;
      (void)!::read(wake_fd_, &count, sizeof count);
      return Woken::kWoken;
    }
    return Woken::kReadable;
  }
}

void ReadableWait::Wake() { SignalEventFd(wake_fd_); }

}  // namespace zuvi::platform
