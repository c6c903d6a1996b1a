#include "platform/mounts.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <string>

#include "base/fs.h"

namespace zuvi::platform {

namespace {

base::Result<struct statvfs> StatFs(std::string_view path) {
  const std::string p(path);
  struct statvfs st {};
  if (::statvfs(p.c_str(), &st) != 0) return base::Err(base::PathError("statvfs", path, errno));
  return st;
}

}  // namespace

base::Result<bool> MountedNoExec(std::string_view path) {
  ZUVI_ASSIGN_OR_RETURN(struct statvfs st, StatFs(path));
  return (st.f_flag & ST_NOEXEC) != 0;
}

base::Result<int64_t> AllocationBytes(std::string_view path) {
  ZUVI_ASSIGN_OR_RETURN(struct statvfs st, StatFs(path));
  return static_cast<int64_t>(st.f_frsize > 0 ? st.f_frsize : st.f_bsize);
}

base::Result<int64_t> AllocatedBytes(std::string_view path) {
  const std::string p(path);
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return base::Err(base::PathError("lstat", path, errno));
  return static_cast<int64_t>(st.st_blocks) * 512;  // st_blocks counts 512-byte units
}

}  // namespace zuvi::platform
