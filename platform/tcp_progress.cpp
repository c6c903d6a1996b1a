// TcpSendProgressOf (tcp.h): the kernel's own TCP_INFO, whose counts of acknowledged and unsent
// bytes the C library's netinet/tcp.h does not carry, hence a file of its own.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>

#include "base/fs.h"
#include "platform/tcp.h"

namespace zuvi::platform {

base::Result<TcpSendProgress> TcpSendProgressOf(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) {
    return base::Err(base::SyscallError("getsockopt TCP_INFO", errno));
  }
  // A kernel older than the counts (4.6) gives less.
  if (size < offsetof(tcp_info, tcpi_notsent_bytes) + sizeof info.tcpi_notsent_bytes) {
    return base::Err("platform: the kernel's TCP_INFO carries no acknowledged bytes");
  }
  return TcpSendProgress{.acked = info.tcpi_bytes_acked,
                         .pending = info.tcpi_unacked > 0 || info.tcpi_notsent_bytes > 0};
}

}  // namespace zuvi::platform
