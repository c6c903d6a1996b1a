#include "platform/file_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>

#include "base/fs.h"

namespace zuvi::platform {

base::Result<std::unique_ptr<DirWatcher>> DirWatcher::Open(const std::string& dir) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return base::Err(base::SyscallError("inotify_init1", errno));
  constexpr uint32_t kMask = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM |
                             IN_DELETE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
  if (::inotify_add_watch(fd, dir.c_str(), kMask) < 0) {
    int err = errno;
    ::close(fd);
    return base::Err(base::PathError("inotify_add_watch", dir, err));
  }
  int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    int err = errno;
    ::close(fd);
    return base::Err(base::SyscallError("eventfd", err));
  }
  return std::unique_ptr<DirWatcher>(new DirWatcher(fd, wake));
}

DirWatcher::~DirWatcher() {
  ::close(inotify_fd_);
  ::close(wake_fd_);
}

void DirWatcher::Wake() {
  uint64_t one = 1;
  // A full counter already means a pending wake-up.
  (void)!::write(wake_fd_, &one, sizeof one);
}

base::Result<std::vector<std::string>> DirWatcher::Next() {
  std::vector<std::string> names;
  for (;;) {
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Err(base::SyscallError("poll", errno));
    }
    if ((fds[1].revents & POLLIN) != 0) {
      uint64_t count = 0;
      (void)!::read(wake_fd_, &count, sizeof count);
    }
    if ((fds[0].revents & POLLIN) != 0) {
      alignas(inotify_event) char buf[8192];
      ssize_t got = ::read(inotify_fd_, buf, sizeof buf);
      if (got < 0 && errno != EAGAIN && errno != EINTR) {
        return base::Err(base::SyscallError("read inotify", errno));
      }
      for (ssize_t off = 0; off < got;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        names.emplace_back(ev->len > 0 ? ev->name : "");
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
    return names;
  }
}

}  // namespace zuvi::platform
