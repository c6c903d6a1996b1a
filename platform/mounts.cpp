#include "platform/mounts.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <string>

#include "base/fs.h"

namespace zuvi::platform {

base::Result<bool> MountedNoExec(std::string_view path) {
  const std::string p(path);
  struct statvfs st {};
  if (::statvfs(p.c_str(), &st) != 0) return base::Err(base::PathError("statvfs", path, errno));
  return (st.f_flag & ST_NOEXEC) != 0;
}

}  // namespace zuvi::platform
