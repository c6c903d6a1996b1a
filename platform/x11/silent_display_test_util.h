// Test helper: a display that takes connections and never answers them, so that a program
// opening it waits there, for tests of what a program does before its display is open.
//
// It listens where a client looks first for display :n (the abstract socket
// "/tmp/.X11-unix/X<n>"), at the first free n from a number of this process's own; nothing is
// left in the file system. Connections stay pending until the helper goes.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace zuvi::platform::x11::testing {

class SilentDisplay {
 public:
  SilentDisplay() {
    for (int n = 6000 + ::getpid() % 1000; n < 8000 && fd_ < 0; ++n) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return;
      const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path + 1, name.data(), name.size());
      const auto len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd, 16) == 0) {
        fd_ = fd;
        display_ = ":" + std::to_string(n);
      } else {
        ::close(fd);
      }
    }
  }
  ~SilentDisplay() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentDisplay(const SilentDisplay&) = delete;
  SilentDisplay& operator=(const SilentDisplay&) = delete;

  // The DISPLAY value naming it; empty when no display number was free.
  const std::string& display() const { return display_; }

 private:
  int fd_ = -1;
  std::string display_;
};

}  // namespace zuvi::platform::x11::testing
