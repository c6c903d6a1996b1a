#include "base/rooted_dir.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/fs_internal.h"

namespace zuvi::base {

using fs_internal::CheckRegular;
using fs_internal::FdCloser;
using fs_internal::FixMode;
using fs_internal::FromStat;
using fs_internal::JoinPath;
using fs_internal::ListDirFd;
using fs_internal::PosixFlags;
using fs_internal::RemoveAllAt;
using fs_internal::RetryOpen;
using fs_internal::SplitPath;

RootedDir::RootedDir(RootedDir&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

RootedDir& RootedDir::operator=(RootedDir&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

RootedDir::~RootedDir() { Close(); }

void RootedDir::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<RootedDir> RootedDir::Open(std::string_view path) {
  std::string p(path);
  int fd = RetryOpen(p.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return Err(PathError("open", path, errno));
  return RootedDir(fd, std::move(p));
}

std::string RootedDir::Display(std::string_view rel) const {
  if (rel == "." || rel.empty()) return path_;
  return JoinPath(path_, rel);
}

Result<int> RootedDir::Resolve(std::string_view op, std::string_view rel, uint64_t flags,
                               uint64_t mode) const {
  if (fd_ < 0)
    return Err(kErrFileClosed, std::string(op) + " " + std::string(rel) + ": handle closed");
  if (rel.empty()) return Err(PathError(op, Display(rel), ENOENT));
  if (rel.front() == '/') {
    return Err(
        Error(kErrEscapes, std::string(op) + " " + std::string(rel) + ": path escapes from parent")
            .WithDetail(std::make_shared<ErrnoDetail>(EXDEV)));
  }
  std::string r(rel);
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0;; ++attempt) {
    long fd = ::syscall(SYS_openat2, fd_, r.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    int e = errno;
    if (e == EINTR) continue;
    // The kernel gives up a beneath-lookup that raced with a rename; a fresh walk is safe.
    if (e == EAGAIN && attempt < 16) continue;
    if (e == EXDEV) {
      return Err(
          Error(kErrEscapes, std::string(op) + " " + Display(rel) + ": path escapes from parent")
              .WithDetail(std::make_shared<ErrnoDetail>(EXDEV)));
    }
    if (e == ENOSYS) {
      return Err(Error(kErrUnsupported, std::string(op) + " " + Display(rel) +
                                            ": openat2 is not available on this kernel")
                     .WithDetail(std::make_shared<ErrnoDetail>(ENOSYS)));
    }
    return Err(PathError(op, Display(rel), e));
  }
}

Result<int> RootedDir::OpenParent(std::string_view op, std::string_view rel,
                                  std::string_view& base) const {
  std::string_view dir;
  if (rel.empty()) return Err(PathError(op, Display(rel), ENOENT));
  if (rel.front() == '/') return Resolve(op, rel, O_PATH | O_DIRECTORY, 0);  // the escape error
  SplitPath(rel, dir, base);
  if (base == "..") return Resolve(op, rel, O_PATH | O_DIRECTORY, 0);  // escape or plain error
  if (base.empty() || base == ".") return Err(PathError(op, Display(rel), EINVAL));
  return Resolve(op, dir, O_PATH | O_DIRECTORY, 0);
}

Result<File> RootedDir::OpenBeneath(std::string_view rel, OpenMode mode, uint32_t perm) {
  ZUVI_ASSIGN_OR_RETURN(int fd,
                        Resolve("open", rel, static_cast<uint64_t>(PosixFlags(mode)), perm));
  return File(fd, Display(rel));
}

Result<File> RootedDir::OpenRegularBeneath(std::string_view rel) {
  ZUVI_ASSIGN_OR_RETURN(int fd, Resolve("open", rel, O_RDONLY | O_NONBLOCK | O_NOFOLLOW, 0));
  return CheckRegular(fd, Display(rel));
}

Result<File> RootedDir::CreateBeneath(std::string_view rel, uint32_t mode) {
  ZUVI_ASSIGN_OR_RETURN(
      int fd, Resolve("open", rel, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  File f(fd, Display(rel));
  if (Status s = FixMode(f.fd(), mode, f.name()); !s) {
    (void)f.Close();
    (void)RemoveBeneath(rel);
    return Err(std::move(s).error());
  }
  return f;
}

Result<RootedDir> RootedDir::OpenDirBeneath(std::string_view rel) {
  ZUVI_ASSIGN_OR_RETURN(int fd, Resolve("open", rel, O_PATH | O_DIRECTORY, 0));
  return RootedDir(fd, Display(rel));
}

Status RootedDir::MkdirBeneath(std::string_view rel, uint32_t mode) {
  std::string_view base;
  ZUVI_ASSIGN_OR_RETURN(int pfd, OpenParent("mkdir", rel, base));
  FdCloser closer(pfd);
  std::string b(base);
  if (::mkdirat(pfd, b.c_str(), mode) != 0) return Err(PathError("mkdir", Display(rel), errno));
  int fd = ::openat(pfd, b.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Err(PathError("open", Display(rel), errno));
  FdCloser dir_closer(fd);
  return FixMode(fd, mode, Display(rel));
}

Status RootedDir::MkdirAllBeneath(std::string_view rel, uint32_t mode) {
  while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
  if (rel.empty() || rel == ".") return {};
  if (Result<FileInfo> info = StatBeneath(rel)) {
    if (info->IsDir()) return {};
    return Err(PathError("mkdir", Display(rel), ENOTDIR));
  } else if (!info.error().Is(kErrNotExist)) {
    return Err(std::move(info).error());
  }
  std::string_view dir, base;
  SplitPath(rel, dir, base);
  if (dir != ".") ZUVI_RETURN_IF_ERROR(MkdirAllBeneath(dir, mode));
  Status s = MkdirBeneath(rel, mode);
  if (!s && s.error().Is(kErrExist)) {
    if (Result<FileInfo> info = StatBeneath(rel); info && info->IsDir()) return {};
  }
  return s;
}

Status RootedDir::RemoveBeneath(std::string_view rel) {
  std::string_view base;
  ZUVI_ASSIGN_OR_RETURN(int pfd, OpenParent("remove", rel, base));
  FdCloser closer(pfd);
  std::string b(base);
  if (::unlinkat(pfd, b.c_str(), 0) == 0) return {};
  int e = errno;
  if (e == EISDIR || e == EPERM) {
    if (::unlinkat(pfd, b.c_str(), AT_REMOVEDIR) == 0) return {};
    if (errno != ENOTDIR) e = errno;
  }
  return Err(PathError("remove", Display(rel), e));
}

Status RootedDir::RemoveAllBeneath(std::string_view rel) {
  std::string_view base;
  Result<int> pfd = OpenParent("removeall", rel, base);
  if (!pfd) {
    if (pfd.error().Is(kErrNotExist)) return {};
    return Err(std::move(pfd).error());
  }
  FdCloser closer(*pfd);
  return RemoveAllAt(*pfd, std::string(base), Display(rel));
}

Status RootedDir::RenameBeneath(std::string_view from, std::string_view to) {
  std::string_view from_base, to_base;
  ZUVI_ASSIGN_OR_RETURN(int from_fd, OpenParent("rename", from, from_base));
  FdCloser from_closer(from_fd);
  ZUVI_ASSIGN_OR_RETURN(int to_fd, OpenParent("rename", to, to_base));
  FdCloser to_closer(to_fd);
  std::string fb(from_base), tb(to_base);
  if (::renameat(from_fd, fb.c_str(), to_fd, tb.c_str()) != 0) {
    return Err(PathError("rename", Display(from) + " " + Display(to), errno));
  }
  return {};
}

Status RootedDir::RenameNoReplaceBeneath(std::string_view from, RootedDir& target,
                                         std::string_view to) {
  std::string_view from_base, to_base;
  ZUVI_ASSIGN_OR_RETURN(int from_fd, OpenParent("rename", from, from_base));
  FdCloser from_closer(from_fd);
  ZUVI_ASSIGN_OR_RETURN(int to_fd, target.OpenParent("rename", to, to_base));
  FdCloser to_closer(to_fd);
  std::string fb(from_base), tb(to_base);
  if (::syscall(SYS_renameat2, from_fd, fb.c_str(), to_fd, tb.c_str(), 1u /* RENAME_NOREPLACE */) !=
      0) {
    return Err(PathError("rename", Display(from) + " " + target.Display(to), errno));
  }
  return {};
}

Result<uint64_t> RootedDir::FreeBytes() const {
  struct statvfs st {};
  if (::fstatvfs(fd_, &st) != 0) return Err(PathError("statvfs", path_, errno));
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

Status RootedDir::LinkBeneath(std::string_view from, std::string_view to) {
  std::string_view from_base, to_base;
  ZUVI_ASSIGN_OR_RETURN(int from_fd, OpenParent("link", from, from_base));
  FdCloser from_closer(from_fd);
  ZUVI_ASSIGN_OR_RETURN(int to_fd, OpenParent("link", to, to_base));
  FdCloser to_closer(to_fd);
  std::string fb(from_base), tb(to_base);
  if (::linkat(from_fd, fb.c_str(), to_fd, tb.c_str(), 0) != 0) {
    return Err(PathError("link", Display(from) + " " + Display(to), errno));
  }
  return {};
}

Result<FileInfo> RootedDir::StatBeneath(std::string_view rel) {
  ZUVI_ASSIGN_OR_RETURN(int fd, Resolve("stat", rel, O_PATH, 0));
  FdCloser closer(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return Err(PathError("stat", Display(rel), errno));
  return FromStat(st);
}

Result<FileInfo> RootedDir::LstatBeneath(std::string_view rel) {
  std::string_view base;
  ZUVI_ASSIGN_OR_RETURN(int pfd, OpenParent("lstat", rel, base));
  FdCloser closer(pfd);
  std::string b(base);
  struct stat st;
  if (::fstatat(pfd, b.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Err(PathError("lstat", Display(rel), errno));
  }
  return FromStat(st);
}

Result<std::vector<DirEntry>> RootedDir::ReadDirBeneath(std::string_view rel) {
  ZUVI_ASSIGN_OR_RETURN(int fd, Resolve("open", rel, O_RDONLY | O_DIRECTORY, 0));
  FdCloser closer(fd);
  return ListDirFd(fd, Display(rel));
}

Result<FileInfo> RootedDir::Stat() const {
  if (fd_ < 0) return Err(kErrFileClosed, "stat " + path_ + ": handle closed");
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Err(PathError("stat", path_, errno));
  return FromStat(st);
}

}  // namespace zuvi::base
