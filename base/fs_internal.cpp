#include "base/fs_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace zuvi::base::fs_internal {
namespace {

FileType TypeOfDirent(unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return FileType::kRegular;
    case DT_DIR:
      return FileType::kDirectory;
    case DT_LNK:
      return FileType::kSymlink;
    case DT_SOCK:
      return FileType::kSocket;
    case DT_FIFO:
      return FileType::kFifo;
    case DT_CHR:
      return FileType::kCharDevice;
    case DT_BLK:
      return FileType::kBlockDevice;
    default:
      return FileType::kOther;
  }
}

}  // namespace

FileType TypeOf(mode_t m) {
  switch (m & S_IFMT) {
    case S_IFREG:
      return FileType::kRegular;
    case S_IFDIR:
      return FileType::kDirectory;
    case S_IFLNK:
      return FileType::kSymlink;
    case S_IFSOCK:
      return FileType::kSocket;
    case S_IFIFO:
      return FileType::kFifo;
    case S_IFCHR:
      return FileType::kCharDevice;
    case S_IFBLK:
      return FileType::kBlockDevice;
    default:
      return FileType::kOther;
  }
}

FileInfo FromStat(const struct stat& st) {
  FileInfo info;
  info.type = TypeOf(st.st_mode);
  info.mode = st.st_mode & 07777;
  info.size = st.st_size;
  info.mtime_ns = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  info.ctime_ns = int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
  info.dev = st.st_dev;
  info.ino = st.st_ino;
  info.nlink = st.st_nlink;
  return info;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

void SplitPath(std::string_view path, std::string_view& dir, std::string_view& base) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    dir = ".";
    base = path;
  } else {
    dir = slash == 0 ? std::string_view("/") : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
}

Result<std::vector<DirEntry>> ListDirFd(int fd, std::string_view display) {
  int dup_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return Err(PathError("readdir", display, errno));
  DIR* dir = ::fdopendir(dup_fd);
  if (dir == nullptr) {
    int e = errno;
    ::close(dup_fd);
    return Err(PathError("readdir", display, e));
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  ::rewinddir(dir);
  std::vector<DirEntry> out;
  for (;;) {
    errno = 0;
    dirent* ent = ::readdir(dir);
    if (ent == nullptr) {
      if (errno != 0) return Err(PathError("readdir", display, errno));
      break;
    }
    std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    DirEntry entry{std::string(name), TypeOfDirent(ent->d_type)};
    if (ent->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        entry.type = TypeOf(st.st_mode);
    }
    out.push_back(std::move(entry));
  }
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

Status RemoveAllAt(int dirfd, const std::string& name, const std::string& display) {
  if (::unlinkat(dirfd, name.c_str(), 0) == 0) return {};
  int e = errno;
  if (e == ENOENT) return {};
  if (e != EISDIR && e != EPERM) return Err(PathError("unlinkat", display, e));
  int sub = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) {
    int oe = errno;
    if (oe == ENOENT) return {};
    // Not a directory after all: the unlink error was the real one.
    return Err(PathError(oe == ENOTDIR ? "unlinkat" : "openat", display, oe == ENOTDIR ? e : oe));
  }
  FdCloser closer(sub);
  ZUVI_ASSIGN_OR_RETURN(std::vector<DirEntry> entries, ListDirFd(sub, display));
  for (const DirEntry& entry : entries) {
    ZUVI_RETURN_IF_ERROR(RemoveAllAt(sub, entry.name, JoinPath(display, entry.name)));
  }
  if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return Err(PathError("unlinkat", display, errno));
  }
  return {};
}

int PosixFlags(OpenMode mode) {
  const auto m = static_cast<uint32_t>(mode);
  const auto has = [m](OpenMode f) { return (m & static_cast<uint32_t>(f)) != 0; };
  int flags = O_CLOEXEC;
  switch (m & 3u) {
    case static_cast<uint32_t>(OpenMode::kWrite):
      flags |= O_WRONLY;
      break;
    case static_cast<uint32_t>(OpenMode::kReadWrite):
      flags |= O_RDWR;
      break;
    default:
      flags |= O_RDONLY;
      break;
  }
  if (has(OpenMode::kCreate)) flags |= O_CREAT;
  if (has(OpenMode::kTruncate)) flags |= O_TRUNC;
  if (has(OpenMode::kNoFollow)) flags |= O_NOFOLLOW;
  if (has(OpenMode::kDirectory)) flags |= O_DIRECTORY;
  if (has(OpenMode::kAppend)) flags |= O_APPEND;
  if (has(OpenMode::kExclusive)) flags |= O_CREAT | O_EXCL;
  return flags;
}

int RetryOpen(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Status FixMode(int fd, uint32_t mode, std::string_view display) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Err(PathError("stat", display, errno));
  if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) {
    return Err(PathError("chmod", display, errno));
  }
  return {};
}

Result<File> CheckRegular(int fd, std::string name) {
  File f(fd, name);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err(PathError("stat", name, errno));
  if (!S_ISREG(st.st_mode)) return Err(kErrNotRegular, "open " + name + ": not a regular file");
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Err(PathError("fcntl", name, errno));
  }
  return f;
}

}  // namespace zuvi::base::fs_internal
