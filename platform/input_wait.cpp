#include "platform/input_wait.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace zuvi::platform {
namespace {

enum Tag : uint32_t { kInputTag = 0, kNudgeTag = 1, kClosedTag = 2 };

base::Error Errno(std::string_view what) {
  return base::Error("platform: " + std::string(what) + ": " + std::strerror(errno));
}

bool Add(int ep, int fd, uint32_t events, Tag tag) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u32 = tag;
  return ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0;
}

}  // namespace

base::Result<std::unique_ptr<InputWait>> InputWait::New(int fd, int closed_fd) {
  const int first = ::epoll_create1(EPOLL_CLOEXEC);
  const int other = ::epoll_create1(EPOLL_CLOEXEC);
  const int nudge = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The order of the two input registrations is what puts the first waiter first.
  const uint32_t input = EPOLLIN | EPOLLET | EPOLLEXCLUSIVE;
  if (first < 0 || other < 0 || nudge < 0 || !Add(first, fd, input, kInputTag) ||
      !Add(other, fd, input, kInputTag) || !Add(first, nudge, EPOLLIN, kNudgeTag) ||
      !Add(first, closed_fd, EPOLLIN, kClosedTag) || !Add(other, closed_fd, EPOLLIN, kClosedTag)) {
    base::Error err = Errno("epoll");
    for (int d : {first, other, nudge}) {
      if (d >= 0) ::close(d);
    }
    return base::Err(std::move(err));
  }
  return std::unique_ptr<InputWait>(new InputWait(first, other, nudge));
}

InputWait::~InputWait() {
  ::close(first_ep_);
  ::close(other_ep_);
  ::close(nudge_fd_);
}

InputWait::Woken InputWait::WaitFirst() { return Wait(first_ep_); }
InputWait::Woken InputWait::WaitOther() { return Wait(other_ep_); }

InputWait::Woken InputWait::Wait(int ep) {
  epoll_event evs[3];
  for (;;) {
    const int n = ::epoll_wait(ep, evs, 3, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Nothing else can fail on a valid instance; report it as closed so the waiter stops.
      return Woken::kClosed;
    }
    Woken woken = Woken::kInput;
    for (int i = 0; i < n; ++i) {
      if (evs[i].data.u32 == kInputTag && (evs[i].events & (EPOLLHUP | EPOLLERR)) != 0) {
        ended_.store(true, std::memory_order_release);
      }
      if (evs[i].data.u32 == kClosedTag) return Woken::kClosed;
      if (evs[i].data.u32 == kNudgeTag) {
        uint64_t count = 0;
        (void)!::read(nudge_fd_, &count, sizeof count);
        woken = Woken::kNudged;
      }
    }
    if (n > 0) return woken;
  }
}

void InputWait::Nudge() {
  const uint64_t one = 1;
  (void)!::write(nudge_fd_, &one, sizeof one);
}

}  // namespace zuvi::platform
