#include "platform/file_links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/fs.h"

namespace zuvi::platform {

base::Status CreateSymlink(std::string_view target, std::string_view path) {
  const std::string t(target), p(path);
  if (::symlink(t.c_str(), p.c_str()) != 0) return base::Err(base::PathError("symlink", p, errno));
  return {};
}

base::Result<std::string> ReadSymlink(std::string_view path) {
  const std::string p(path);
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
    if (n < 0) return base::Err(base::PathError("readlink", p, errno));
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    if (buf.size() >= (1u << 16)) return base::Err(base::PathError("readlink", p, ENAMETOOLONG));
    buf.resize(buf.size() * 2);
  }
}

base::Result<std::string> FileIdentity(std::string_view path) {
  const std::string p(path);
  struct statx st {};
  if (::statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &st) != 0) {
    return base::Err(base::PathError("statx", p, errno));
  }
  const uint64_t dev = (uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor;
  const uint64_t ino = st.stx_ino;
  int64_t birth = 0;
  if ((st.stx_mask & STATX_BTIME) != 0) {
    birth = int64_t{st.stx_btime.tv_sec} * 1'000'000'000 + st.stx_btime.tv_nsec;
  }
  return std::to_string(dev) + ":" + std::to_string(ino >> 32) + ":" +
         std::to_string(ino & 0xffffffffu) + ":" + std::to_string(birth);
}

}  // namespace zuvi::platform
