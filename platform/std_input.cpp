#include "platform/std_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"

namespace zuvi::platform {

base::Result<std::unique_ptr<StandardInputRedirect>> StandardInputRedirect::FromFile(
    const std::string& path) {
  ZUVI_ASSIGN_OR_RETURN(base::File file, base::File::Open(path, base::OpenMode::kRead));
  const int saved = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (saved < 0) return base::Err(base::SyscallError("dup standard input", errno));
  if (::dup2(file.fd(), STDIN_FILENO) < 0) {
    const int err = errno;
    ::close(saved);
    return base::Err(base::PathError("redirect standard input to", path, err));
  }
  return std::unique_ptr<StandardInputRedirect>(new StandardInputRedirect(saved));
}

StandardInputRedirect::~StandardInputRedirect() {
  (void)::dup2(saved_, STDIN_FILENO);
  ::close(saved_);
}

}  // namespace zuvi::platform
