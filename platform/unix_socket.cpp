#include "platform/unix_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/fs.h"
#include "platform/event_fd.h"

namespace zuvi::platform {
namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A socket address for path. A path too long for sun_path is reached through a descriptor of its
// directory, which dir_fd then holds (the caller closes it once the address has been used).
base::Status MakeAddress(const std::string& path, sockaddr_un& addr, socklen_t& len, int& dir_fd) {
  dir_fd = -1;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::string target = path;
  if (path.size() >= sizeof addr.sun_path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return base::Err(base::PathError("socket", path, ENAMETOOLONG));
    const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return base::Err(base::PathError("open", dir, errno));
    target = "/proc/self/fd/" + std::to_string(dir_fd) + path.substr(slash);
    if (target.size() >= sizeof addr.sun_path) {
      ::close(dir_fd);
      dir_fd = -1;
      return base::Err(base::PathError("socket", path, ENAMETOOLONG));
    }
  }
  std::memcpy(addr.sun_path, target.data(), target.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + target.size() + 1);
  return {};
}

}  // namespace

size_t MaxDirectSocketPath() { return sizeof(sockaddr_un::sun_path) - 1; }

base::Status CheckDirectSocketPath(const std::string& path) {
  if (path.size() <= MaxDirectSocketPath()) return {};
  return base::Err("the socket path " + path + " is " + std::to_string(path.size()) +
                   " bytes long; a Unix socket path holds at most " +
                   std::to_string(MaxDirectSocketPath()) + " bytes");
}

UnixConn::UnixConn(int fd) : fd_(fd), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
    peer_ = {static_cast<int>(cred.pid), cred.uid, cred.gid};
  }
}

UnixConn::~UnixConn() {
  ::close(fd_);
  ::close(wake_fd_);
}

base::Result<std::unique_ptr<UnixConn>> UnixConn::Dial(const base::Context& ctx,
                                                       const std::string& path) {
  sockaddr_un addr;
  socklen_t len = 0;
  int dir_fd = -1;
  ZUVI_RETURN_IF_ERROR(MakeAddress(path, addr, len, dir_fd));
  for (;;) {
    if (ctx.Done()) {
      if (dir_fd >= 0) ::close(dir_fd);
      return base::Err(ctx.Err().error());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      if (dir_fd >= 0) ::close(dir_fd);
      return base::Err(base::SyscallError("socket", errno));
    }
    int r;
    do {
      r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len);
    } while (r != 0 && errno == EINTR);
    if (r == 0) {
      if (dir_fd >= 0) ::close(dir_fd);
      return std::make_unique<UnixConn>(fd);
    }
    const int err = errno;
    ::close(fd);
    if (err != EAGAIN) {
      if (dir_fd >= 0) ::close(dir_fd);
      return base::Err(base::PathError("dial unix", path, err));
    }
    // Every slot of the listener's backlog is taken: try again shortly.
    if (!ctx.SleepFor(10)) {
      if (dir_fd >= 0) ::close(dir_fd);
      return base::Err(ctx.Err().error());
    }
  }
}

base::Status UnixConn::WaitReady(short events) {
  for (;;) {
    if (closed_.load()) return base::Err(kErrSocketClosed);
    int timeout = -1;
    if (const int64_t d = deadline_ms_.load(); d != 0) {
      const int64_t left = d - NowMs();
      if (left <= 0) return base::Err(kErrSocketTimeout);
      timeout = static_cast<int>(std::min<int64_t>(left, 60'000));
    }
    pollfd fds[2] = {{fd_, events, 0}, {wake_fd_, POLLIN, 0}};
    const int n = ::poll(fds, 2, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Err(base::SyscallError("poll", errno));
    }
    if (fds[1].revents != 0) return base::Err(kErrSocketClosed);
    if (fds[0].revents != 0) return {};
  }
}

base::Result<size_t> UnixConn::Read(std::span<uint8_t> buf) {
  if (buf.empty()) return size_t{0};
  for (;;) {
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) return base::Err(base::kErrEOF);
    if (errno == EINTR) continue;
    if (errno == ECONNRESET) return base::Err(kErrConnReset);
    if (errno != EAGAIN) return base::Err(base::SyscallError("read", errno));
    ZUVI_RETURN_IF_ERROR(WaitReady(POLLIN));
  }
}

base::Status UnixConn::Write(std::span<const uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    if (closed_.load()) return base::Err(kErrSocketClosed);
    const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
      return base::Err(kErrConnReset, "write: broken pipe");
    }
    if (n < 0 && errno != EAGAIN) return base::Err(base::SyscallError("write", errno));
    ZUVI_RETURN_IF_ERROR(WaitReady(POLLOUT));
  }
  return {};
}

void UnixConn::SetDeadline(int64_t unix_ms) { deadline_ms_.store(unix_ms); }

void UnixConn::Close() {
  if (closed_.exchange(true)) return;
  ::shutdown(fd_, SHUT_RDWR);
  SignalEventFd(wake_fd_);
}

UnixListener::UnixListener(int fd, std::string path)
    : fd_(fd), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), path_(std::move(path)) {}

UnixListener::~UnixListener() {
  Close();
  ::close(fd_);
  ::close(wake_fd_);
}

base::Result<std::unique_ptr<UnixListener>> UnixListener::Listen(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      return base::Err(base::PathError("listen unix", path, EADDRINUSE));
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return base::Err(base::PathError("remove", path, errno));
    }
  }
  sockaddr_un addr;
  socklen_t len = 0;
  int dir_fd = -1;
  ZUVI_RETURN_IF_ERROR(MakeAddress(path, addr, len, dir_fd));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    if (dir_fd >= 0) ::close(dir_fd);
    return base::Err(base::SyscallError("socket", errno));
  }
  // Owner-only from the moment the name exists.
  const mode_t old = ::umask(0177);
  const int b = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len);
  const int bind_err = errno;
  ::umask(old);
  if (dir_fd >= 0) ::close(dir_fd);
  if (b != 0) {
    ::close(fd);
    return base::Err(base::PathError("listen unix", path, bind_err));
  }
  if (::listen(fd, 64) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return base::Err(base::PathError("listen unix", path, err));
  }
  std::unique_ptr<UnixListener> l(new UnixListener(fd, path));
  if (::lstat(path.c_str(), &st) == 0) {
    l->dev_ = st.st_dev;
    l->ino_ = st.st_ino;
  }
  return l;
}

base::Result<std::unique_ptr<UnixConn>> UnixListener::Accept() {
  for (;;) {
    if (closed_.load()) return base::Err(kErrSocketClosed);
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return std::make_unique<UnixConn>(fd);
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN) return base::Err(base::SyscallError("accept", errno));
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      return base::Err(base::SyscallError("poll", errno));
    }
    if (fds[1].revents != 0) return base::Err(kErrSocketClosed);
  }
}

void UnixListener::Close() {
  if (closed_.exchange(true)) return;
  SignalEventFd(wake_fd_);
  // Another server may already have replaced a name it took over under the role lock.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) {
    ::unlink(path_.c_str());
  }
}

}  // namespace zuvi::platform
