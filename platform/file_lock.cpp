#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/fs.h"

namespace zuvi::platform {

namespace {
constexpr auto kFirstBackoff = std::chrono::milliseconds(1);
constexpr auto kMaxBackoff = std::chrono::milliseconds(50);
}  // namespace

FileLock::FileLock(std::string path) : path_(std::move(path)) {}

FileLock::FileLock(FileLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), locked_(other.locked_) {
  other.fd_ = -1;
  other.locked_ = false;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    CloseFile();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    locked_ = other.locked_;
    other.fd_ = -1;
    other.locked_ = false;
  }
  return *this;
}

FileLock::~FileLock() { CloseFile(); }

void FileLock::CloseFile() {
  // Closing the only descriptor of the description releases the lock.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  locked_ = false;
}

base::Status FileLock::EnsureOpen() {
  if (fd_ >= 0) return {};
  int fd;
  do {
    fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return base::Err(base::PathError("open", path_, errno));
  fd_ = fd;
  return {};
}

base::Status FileLock::TryLock() {
  if (locked_) return {};
  ZUVI_RETURN_IF_ERROR(EnsureOpen());
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      locked_ = true;
      return {};
    }
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return base::Err(kErrLocked);
    return base::Err(base::PathError("flock", path_, errno));
  }
}

base::Status FileLock::Lock(const base::Context& ctx) {
  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared with the callback, which may still be running on another thread after we return.
  auto waiter = std::make_shared<Waiter>();
  base::CallbackHandle handle = ctx.OnDone([waiter] {
    std::lock_guard<std::mutex> lock(waiter->mu);
    waiter->done = true;
    waiter->cv.notify_all();
  });
  auto backoff = kFirstBackoff;
  for (;;) {
    if (ctx.Done()) return base::Err(base::Wrap(ctx.Err().error(), "lock " + path_));
    base::Status s = TryLock();
    if (s || !s.error().Is(kErrLocked)) return s;
    std::unique_lock<std::mutex> lock(waiter->mu);
    waiter->cv.wait_for(lock, backoff, [&] { return waiter->done; });
    backoff =
        std::min(backoff * 2, std::chrono::duration_cast<std::chrono::milliseconds>(kMaxBackoff));
  }
}

base::Status FileLock::Unlock() {
  if (!locked_) return {};
  locked_ = false;
  if (::flock(fd_, LOCK_UN) != 0) {
    int e = errno;
    // The description may still hold the lock; closing it is the sure release.
    CloseFile();
    return base::Err(base::PathError("flock", path_, e));
  }
  return {};
}

}  // namespace zuvi::platform
