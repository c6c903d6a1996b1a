// Local stream sockets addressed by a file path, for private IPC between processes of one user.
//
// A path longer than a socket address can hold (about 108 bytes) is still served: the socket is
// bound and dialled through a descriptor of its directory, so callers never shorten their paths.
// Every connection reports the credentials of the process at the other end (SO_PEERCRED, taken
// by the kernel when the connection was made).
//
// Blocking calls honour a deadline (SetDeadline, set before the calls) and wake with
// kErrSocketClosed once Close is called from another thread; the descriptor itself is released on
// destruction.
//
// Thread safety: one reader and one writer per connection at a time; Close and SetDeadline may be
// called from any thread at any time. A listener's Accept runs on one thread; Close from any.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"

namespace zuvi::platform {

inline const base::ErrorKind kErrSocketClosed{"use of closed network connection"};
inline const base::ErrorKind kErrSocketTimeout{"i/o timeout"};
// The other end reset the connection.
inline const base::ErrorKind kErrConnReset{"connection reset by peer"};

struct PeerCredentials {
  int pid = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
};

class UnixConn final : public base::Reader, public base::Writer {
 public:
  // Dials the socket at path. Nothing listening (no such file, refused) fails at once with the
  // system's reason for the path. The context bounds the connect.
  static base::Result<std::unique_ptr<UnixConn>> Dial(const base::Context& ctx,
                                                      const std::string& path);
  explicit UnixConn(int fd);  // takes ownership of a connected socket
  ~UnixConn() override;
  UnixConn(const UnixConn&) = delete;
  UnixConn& operator=(const UnixConn&) = delete;

  // > 0 bytes, or kErrEOF when the peer closed its end; kErrSocketTimeout past the deadline.
  base::Result<size_t> Read(std::span<uint8_t> buf) override;
  base::Status Write(std::span<const uint8_t> data) override;
  // An absolute deadline in Unix milliseconds of the real clock for the Read and Write calls that
  // start after it; 0 removes it.
  void SetDeadline(int64_t unix_ms);
  // Wakes blocked calls (they fail with kErrSocketClosed) and shuts the connection down.
  void Close();
  PeerCredentials peer() const { return peer_; }

 private:
  base::Status WaitReady(short events);
  int fd_;
  int wake_fd_;
  std::atomic<bool> closed_{false};
  std::atomic<int64_t> deadline_ms_{0};
  PeerCredentials peer_;
};

class UnixListener {
 public:
  // Binds and listens at path (mode 0600). An existing socket file at path is removed first: the
  // caller must hold whatever lock makes it the path's only server. Another kind of file there is
  // an error.
  static base::Result<std::unique_ptr<UnixListener>> Listen(const std::string& path);
  ~UnixListener();
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;

  // The next connection; kErrSocketClosed once Close was called.
  base::Result<std::unique_ptr<UnixConn>> Accept();
  // Stops accepting and removes the socket file (only while it is still the one bound here).
  void Close();
  const std::string& path() const { return path_; }

 private:
  UnixListener(int fd, std::string path);
  int fd_;
  int wake_fd_;
  std::string path_;
  uint64_t dev_ = 0;
  uint64_t ino_ = 0;
  std::atomic<bool> closed_{false};
};

// The longest path that fits a socket address directly.
size_t MaxDirectSocketPath();

// An error naming path and that limit when path is longer: a socket that other programs dial by
// its path (with their own socket libraries) must fit.
base::Status CheckDirectSocketPath(const std::string& path);

}  // namespace zuvi::platform
