// The descriptor-level steps that the file operations (fs.cpp) and the rooted directories
// (rooted_dir.cpp) share. Only base/ includes this header.
//
// Thread safety: free functions over the descriptors they are given; no state of their own.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"

namespace zuvi::base::fs_internal {

// Closes a raw descriptor on every way out of a scope.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

FileType TypeOf(mode_t m);
FileInfo FromStat(const struct stat& st);
// dir and name joined by one slash.
std::string JoinPath(std::string_view dir, std::string_view name);
// Splits "a/b/c" into "a/b" and "c"; a name without a slash has the directory ".". Trailing
// slashes are ignored.
void SplitPath(std::string_view path, std::string_view& dir, std::string_view& base);
// Entries of an open directory (the descriptor stays open and owned by the caller).
Result<std::vector<DirEntry>> ListDirFd(int fd, std::string_view display);
// Removes name inside dirfd and, for a directory, everything below it. Only single names are
// resolved, with O_NOFOLLOW, so a link is removed as itself and never leads elsewhere.
Status RemoveAllAt(int dirfd, const std::string& name, const std::string& display);
// The open(2) flags of an OpenMode, close-on-exec included.
int PosixFlags(OpenMode mode);
// open(2), again after EINTR.
int RetryOpen(const char* path, int flags, mode_t mode);
// Sets exactly mode on a new file or directory, which the umask may have narrowed.
Status FixMode(int fd, uint32_t mode, std::string_view display);
// Takes fd (opened non-blocking) as a File when it is a regular file, in blocking mode again.
Result<File> CheckRegular(int fd, std::string name);

}  // namespace zuvi::base::fs_internal
