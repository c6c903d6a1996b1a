#include "platform/byte_lock.h"

#include <errno.h>
#include <fcntl.h>

#include "base/fs.h"

namespace zuvi::platform {

base::Status TryLockFirstByte(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  fl.l_pid = 0;  // required for open file description locks
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return {};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return base::Err(kErrLocked);
    return base::Err(base::SyscallError("fcntl F_OFD_SETLK", errno));
  }
}

}  // namespace zuvi::platform
