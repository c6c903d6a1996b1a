#include "platform/fd_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/fs.h"
#include "platform/event_fd.h"

namespace zuvi::platform {

base::Status WaitFd(const base::Context& ctx, int fd, FdReady what) {
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  const int raw = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (raw < 0) return base::Err(base::SyscallError("eventfd", errno));
  // The context's end wakes the poll. A callback already under way when the wait ends is not
  // waited for, so it shares the descriptor, which is closed when both are done with it.
  const auto wake = std::shared_ptr<const int>(new int(raw), [](const int* p) {
    ::close(*p);
    delete p;
  });
  base::CallbackHandle ended = ctx.OnDone([wake] { SignalEventFd(*wake); });
  const short events = what == FdReady::kRead ? POLLIN : static_cast<short>(POLLIN | POLLOUT);
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {*wake, POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Err(base::SyscallError("poll", errno));
    if (fds[0].revents != 0) return {};
    if (fds[1].revents != 0) return ctx.Err();
  }
}

}  // namespace zuvi::platform
