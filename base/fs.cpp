#include "base/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/fs_internal.h"
#include "base/random.h"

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

namespace {

constexpr int kStagingAttempts = 100;

Result<File> CreateUnique(std::string_view dir, std::string_view prefix, uint32_t mode,
                          Access access) {
  for (int attempt = 0;; ++attempt) {
    std::string path = JoinPath(dir, UniqueName(prefix));
    Result<File> f = CreateExclusive(path, mode, access);
    if (f || !f.error().Is(kErrExist) || attempt + 1 >= kStagingAttempts) return f;
  }
}

}  // namespace

int ErrnoOf(const Error& err) {
  const ErrnoDetail* d = err.As<ErrnoDetail>();
  return d ? d->value() : 0;
}

std::string ErrnoText(int errnum) {
  const char* desc = ::strerrordesc_np(errnum);
  if (desc == nullptr) return "errno " + std::to_string(errnum);
  std::string text(desc);
  // "No such file" -> "no such file", but acronyms ("RFS specific error") stay.
  if (text.size() >= 2 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

namespace {
Error MakeOsError(std::string message, int errnum) {
  const ErrorKind* kind = nullptr;
  switch (errnum) {
    case ENOENT:
      kind = &kErrNotExist;
      break;
    case EEXIST:
    case ENOTEMPTY:
      kind = &kErrExist;
      break;
    case EACCES:
    case EPERM:
      kind = &kErrPermission;
      break;
    default:
      break;
  }
  Error err = kind ? Error(*kind, std::move(message)) : Error(std::move(message));
  err.WithDetail(std::make_shared<ErrnoDetail>(errnum));
  return err;
}
}  // namespace

Error PathError(std::string_view op, std::string_view path, int errnum) {
  std::string message;
  message.reserve(op.size() + path.size() + 32);
  message.append(op).append(" ").append(path).append(": ").append(ErrnoText(errnum));
  return MakeOsError(std::move(message), errnum);
}

Error SyscallError(std::string_view op, int errnum) {
  std::string message(op);
  message.append(": ").append(ErrnoText(errnum));
  return MakeOsError(std::move(message), errnum);
}

// ---- File ----

File::File(File&& other) noexcept : fd_(other.fd_), name_(std::move(other.name_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)Close();
    fd_ = other.fd_;
    name_ = std::move(other.name_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() { (void)Close(); }

namespace {
Result<File> OpenWithFlags(std::string_view path, int flags, uint32_t perm) {
  std::string p(path);
  int fd = RetryOpen(p.c_str(), flags | O_CLOEXEC, perm);
  if (fd < 0) return Err(PathError("open", path, errno));
  return File(fd, std::move(p));
}
}  // namespace

Result<File> File::Open(std::string_view path, OpenMode mode, uint32_t perm) {
  return OpenWithFlags(path, PosixFlags(mode), perm);
}

Result<File> OpenRegularFile(std::string_view path) {
  std::string p(path);
  int fd = RetryOpen(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return Err(PathError("open", path, errno));
  return CheckRegular(fd, std::move(p));
}

Result<size_t> File::Read(std::span<uint8_t> buf) {
  if (fd_ < 0) return Err(kErrFileClosed, "read " + name_ + ": file already closed");
  if (buf.empty()) return 0;
  for (;;) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) return Err(kErrEOF);
    if (errno != EINTR) return Err(PathError("read", name_, errno));
  }
}

Status File::Write(std::span<const uint8_t> data) {
  if (fd_ < 0) return Err(kErrFileClosed, "write " + name_ + ": file already closed");
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(PathError("write", name_, errno));
    }
    data = data.subspan(static_cast<size_t>(n));
  }
  return {};
}

Result<size_t> File::ReadAt(std::span<uint8_t> buf, int64_t offset) const {
  if (fd_ < 0) return Err(kErrFileClosed, "read " + name_ + ": file already closed");
  if (buf.empty()) return 0;
  for (;;) {
    ssize_t n = ::pread(fd_, buf.data(), buf.size(), static_cast<off_t>(offset));
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) return Err(kErrEOF);
    if (errno != EINTR) return Err(PathError("read", name_, errno));
  }
}

Result<int64_t> File::Seek(int64_t offset, SeekFrom from) {
  if (fd_ < 0) return Err(kErrFileClosed, "seek " + name_ + ": file already closed");
  const int whence = from == SeekFrom::kCurrent ? SEEK_CUR
                     : from == SeekFrom::kEnd   ? SEEK_END
                                                : SEEK_SET;
  off_t pos = ::lseek(fd_, offset, whence);
  if (pos < 0) return Err(PathError("seek", name_, errno));
  return int64_t{pos};
}

Status File::SetMode(uint32_t mode) {
  if (fd_ < 0) return Err(kErrFileClosed, "chmod " + name_ + ": file already closed");
  if (::fchmod(fd_, static_cast<mode_t>(mode & 07777)) != 0) {
    return Err(PathError("chmod", name_, errno));
  }
  return {};
}

Status File::Truncate(int64_t size) {
  if (fd_ < 0) return Err(kErrFileClosed, "truncate " + name_ + ": file already closed");
  while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return Err(PathError("truncate", name_, errno));
  }
  return {};
}

Status File::Sync() {
  if (fd_ < 0) return Err(kErrFileClosed, "sync " + name_ + ": file already closed");
  if (::fsync(fd_) != 0) return Err(PathError("sync", name_, errno));
  return {};
}

Result<FileInfo> File::Stat() const {
  if (fd_ < 0) return Err(kErrFileClosed, "stat " + name_ + ": file already closed");
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Err(PathError("stat", name_, errno));
  return FromStat(st);
}

Status File::Close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  fd_ = -1;
  // Linux releases the descriptor even when close reports an error; never retry.
  if (::close(fd) != 0 && errno != EINTR) return Err(PathError("close", name_, errno));
  return {};
}

int File::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

// ---- Paths ----

Status SyncDir(std::string_view dir) {
  std::string d(dir);
  int fd = RetryOpen(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return Err(PathError("open", dir, errno));
  FdCloser closer(fd);
  // Some file systems cannot flush a directory; nothing more can be done there.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) {
    return Err(PathError("sync", dir, errno));
  }
  return {};
}

Status Mkdir(std::string_view path, uint32_t mode) {
  std::string p(path);
  if (::mkdir(p.c_str(), static_cast<mode_t>(mode)) != 0)
    return Err(PathError("mkdir", path, errno));
  return {};
}

Result<std::vector<DirEntry>> ReadDir(std::string_view path) {
  std::string p(path);
  int fd = RetryOpen(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return Err(PathError("open", path, errno));
  FdCloser closer(fd);
  return ListDirFd(fd, path);
}

Result<FileInfo> Stat(std::string_view path) {
  std::string p(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return Err(PathError("stat", path, errno));
  return FromStat(st);
}

Result<FileInfo> Lstat(std::string_view path) {
  std::string p(path);
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return Err(PathError("lstat", path, errno));
  return FromStat(st);
}

Result<File> CreateExclusive(std::string_view path, uint32_t mode, Access access) {
  const int rw = access == Access::kReadWrite ? O_RDWR : O_WRONLY;
  ZUVI_ASSIGN_OR_RETURN(File f, OpenWithFlags(path, rw | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
  if (Status s = FixMode(f.fd(), mode, path); !s) {
    (void)f.Close();
    ::unlink(f.name().c_str());
    return Err(std::move(s).error());
  }
  return f;
}

std::string UniqueName(std::string_view prefix) {
  std::string out(prefix);
  out.append(RandomHex(8));
  return out;
}

Result<File> CreateStagingFile(std::string_view dir, std::string_view prefix, Access access) {
  return CreateUnique(dir, prefix, 0600, access);
}

Status AtomicReplace(std::string_view path, std::span<const uint8_t> bytes, uint32_t mode) {
  return AtomicReplaceWith(path, mode, [bytes](Writer& w) { return w.Write(bytes); });
}

Status AtomicReplace(std::string_view path, std::string_view bytes, uint32_t mode) {
  return AtomicReplace(path, AsBytes(bytes), mode);
}

Status AtomicReplaceWith(std::string_view path, uint32_t mode,
                         const std::function<Status(Writer&)>& write) {
  std::string_view dir, base;
  SplitPath(path, dir, base);
  if (base.empty() || base == "." || base == ".." || base == "/") {
    return Err(PathError("replace", path, EINVAL));
  }
  std::string prefix(".");
  prefix.append(base).append(".tmp-");
  ZUVI_ASSIGN_OR_RETURN(File tmp, CreateUnique(dir, prefix, mode, Access::kWriteOnly));
  const std::string tmp_path = tmp.name();
  auto abandon = [&](Error err) -> Status {
    (void)tmp.Close();
    ::unlink(tmp_path.c_str());
    return Err(std::move(err));
  };
  if (Status s = write(tmp); !s) return abandon(std::move(s).error());
  if (Status s = tmp.Sync(); !s) return abandon(std::move(s).error());
  if (Status s = tmp.Close(); !s) return abandon(std::move(s).error());
  std::string target(path);
  if (::rename(tmp_path.c_str(), target.c_str()) != 0) {
    return abandon(PathError("rename", tmp_path + " " + target, errno));
  }
  if (Status s = SyncDir(dir); !s) {
    return Err(WrapAs(kErrReplacedNotDurable, std::move(s).error(), "replace " + target));
  }
  return {};
}

Status MkdirAll(std::string_view path, uint32_t mode) {
  if (path.empty()) return Err(PathError("mkdir", path, ENOENT));
  if (Result<FileInfo> info = Stat(path)) {
    if (info->IsDir()) return {};
    return Err(PathError("mkdir", path, ENOTDIR));
  }
  std::string_view dir, base;
  SplitPath(path, dir, base);
  if (dir != "." && dir != "/" && dir != path) ZUVI_RETURN_IF_ERROR(MkdirAll(dir, mode));
  std::string p(path);
  if (::mkdir(p.c_str(), mode) != 0) {
    int e = errno;
    // Lost a race with another creator, or the name is "." or "..": fine if it is a directory.
    if (Result<FileInfo> info = Lstat(path); info && info->IsDir()) return {};
    return Err(PathError("mkdir", path, e));
  }
  return {};
}

Status EnsurePrivateDir(std::string_view path) {
  ZUVI_RETURN_IF_ERROR(MkdirAll(path, 0700));
  std::string p(path);
  int fd = RetryOpen(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return Err(PathError("open", path, errno));
  FdCloser closer(fd);
  return FixMode(fd, 0700, path);
}

Status EnsureUnsharedDir(std::string_view path) {
  std::string p(path);
  int fd = RetryOpen(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0 && errno == ENOENT) {
    ZUVI_RETURN_IF_ERROR(MkdirAll(path, 0700));
    fd = RetryOpen(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  }
  if (fd < 0) return Err(PathError("open", path, errno));
  FdCloser closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err(PathError("stat", path, errno));
  if (st.st_uid != ::geteuid()) {
    return Err(kErrNotPrivate, p + " is owned by another user");
  }
  if ((st.st_mode & 022) != 0) {
    return Err(kErrNotPrivate, p + " can be written by other users");
  }
  // The name itself: a link another user owns is theirs to point elsewhere.
  struct stat link {};
  if (::lstat(p.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && link.st_uid != ::geteuid()) {
    return Err(kErrNotPrivate, p + " is a link owned by another user");
  }
  // Every directory above it: one that anybody can write to without the sticky bit lets anybody
  // put another directory in its place.
  std::string above = p;
  if (!above.starts_with('/')) {
    ZUVI_ASSIGN_OR_RETURN(std::string abs, Canonical("."));
    above = abs + "/" + above;
  }
  for (size_t slash = above.find_last_of('/'); slash != std::string::npos && !above.empty();
       slash = above.find_last_of('/')) {
    above.resize(slash);
    const std::string dir = above.empty() ? "/" : above;
    struct stat up {};
    if (::stat(dir.c_str(), &up) != 0) return Err(PathError("stat", dir, errno));
    if ((up.st_mode & S_IWOTH) != 0 && (up.st_mode & S_ISVTX) == 0) {
      return Err(kErrNotPrivate,
                 p + " lies in " + dir + ", which anybody can write to without the sticky bit");
    }
  }
  return {};
}

Result<File> OpenRegularFollowing(std::string_view path) {
  std::string p(path);
  // Without blocking: a FIFO put in a file's place would otherwise wait for a writer forever.
  int fd = RetryOpen(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return Err(PathError("open", path, errno));
  return CheckRegular(fd, std::move(p));
}

Result<std::string> ReadFile(std::string_view path, size_t max_bytes) {
  ZUVI_ASSIGN_OR_RETURN(File f, OpenRegularFollowing(path));
  ZUVI_ASSIGN_OR_RETURN(FileInfo info, f.Stat());
  auto too_large = [&] {
    return Err(kErrTooLarge, "read " + std::string(path) + ": file exceeds " +
                                 std::to_string(max_bytes) + " bytes");
  };
  if (info.IsRegular() && static_cast<uint64_t>(info.size) > max_bytes) return too_large();
  Result<std::string> data = ReadAll(f, max_bytes);
  if (!data && data.error().Is(kErrTooLarge)) return too_large();
  return data;
}

Result<std::string> Canonical(std::string_view path) {
  std::string p(path);
  std::unique_ptr<char, void (*)(void*)> resolved(::realpath(p.c_str(), nullptr), std::free);
  if (!resolved) return Err(PathError("realpath", path, errno));
  return std::string(resolved.get());
}

Status Remove(std::string_view path) {
  std::string p(path);
  if (::unlink(p.c_str()) == 0) return {};
  int e = errno;
  if (e == EISDIR || e == EPERM) {
    if (::rmdir(p.c_str()) == 0) return {};
    if (errno != ENOTDIR) e = errno;
  }
  return Err(PathError("remove", path, e));
}

Status RemoveAll(std::string_view path) {
  std::string_view dir, base;
  SplitPath(path, dir, base);
  if (base.empty() || base == "." || base == ".." || base == "/") {
    return Err(PathError("removeall", path, EINVAL));
  }
  std::string d(dir);
  int fd = RetryOpen(d.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return Err(PathError("open", dir, errno));
  }
  FdCloser closer(fd);
  return RemoveAllAt(fd, std::string(base), std::string(path));
}

Status Rename(std::string_view from, std::string_view to) {
  std::string f(from), t(to);
  if (::rename(f.c_str(), t.c_str()) != 0) return Err(PathError("rename", f + " " + t, errno));
  return {};
}

Status Link(std::string_view from, std::string_view to) {
  std::string f(from), t(to);
  if (::linkat(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), 0) != 0) {
    return Err(PathError("link", f + " " + t, errno));
  }
  return {};
}

Status Exchange(std::string_view a, std::string_view b) {
  std::string x(a), y(b);
  if (::syscall(SYS_renameat2, AT_FDCWD, x.c_str(), AT_FDCWD, y.c_str(),
                2u /* RENAME_EXCHANGE */) != 0) {
    const int e = errno;
    if (e == EINVAL || e == ENOSYS) return Err(kErrUnsupported, "exchange " + x + " " + y);
    return Err(PathError("exchange", x + " " + y, e));
  }
  return {};
}

}  // namespace zuvi::base
