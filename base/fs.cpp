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

#include "base/random.h"

namespace zuvi::base {

namespace {

constexpr int kStagingAttempts = 100;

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

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// Splits "a/b/c" into "a/b" and "c"; a name without a slash has the directory ".". Trailing
// slashes are ignored.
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

// Entries of an open directory (the descriptor stays open and owned by the caller).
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

// Removes name inside dirfd and, for a directory, everything below it. Only single names are
// resolved, with O_NOFOLLOW, so a link is removed as itself and never leads elsewhere.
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

// Sets exactly mode on a new file or directory, which the umask may have narrowed.
Status FixMode(int fd, uint32_t mode, std::string_view display) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Err(PathError("stat", display, errno));
  if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) {
    return Err(PathError("chmod", display, errno));
  }
  return {};
}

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

namespace {
// Takes fd (opened non-blocking) as a File when it is a regular file, in blocking mode again.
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
}  // namespace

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

// ---- RootedDir ----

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
