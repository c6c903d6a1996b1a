#include "platform/file_writeback.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace zuvi::platform {

base::Status StartWriteback(const base::File& f, int64_t offset, int64_t length) {
  if (!f.is_open()) {
    return base::Err(base::kErrFileClosed, "platform: write-back: file already closed");
  }
  if (offset < 0 || length < 0) return base::Err("platform: write-back: negative range");
  if (length == 0) return {};
  if (::sync_file_range(f.fd(), offset, length, SYNC_FILE_RANGE_WRITE) != 0) {
    return base::Err("platform: write-back " + f.name() + ": " + std::strerror(errno));
  }
  return {};
}

}  // namespace zuvi::platform
