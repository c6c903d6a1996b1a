#include "platform/std_error.h"

#include <unistd.h>

#include <cerrno>

#include "base/fs.h"

namespace zuvi::platform {

base::Status ReplaceStandardError(int fd) {
  if (::dup2(fd, STDERR_FILENO) < 0) return base::Err(base::SyscallError("dup2", errno));
  return {};
}

}  // namespace zuvi::platform
