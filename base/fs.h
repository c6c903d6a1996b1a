// Files and directories: an owning file handle, atomic replacement, exclusive creation, private
// directories and modes, and capped reads. Directory handles whose operations never reach
// outside the directory are RootedDir (base/rooted_dir.h).
//
// Errors of the operating system are returned as "<op> <path>: <reason>" (reason in lower case, for
// example "open /x/y: no such file or directory"). They carry an ErrnoDetail with the errno value,
// and ENOENT, EEXIST/ENOTEMPTY and EACCES/EPERM carry kErrNotExist, kErrExist and kErrPermission.
//
// Thread safety: the free functions may be called from any thread. A File is used by one thread
// at a time; distinct objects are independent. The file system itself is shared with other
// processes: only RootedDir and the exclusive creations guard against concurrent changes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace zuvi::base {

inline const ErrorKind kErrNotExist{"file does not exist"};
inline const ErrorKind kErrExist{"file already exists"};
inline const ErrorKind kErrPermission{"permission denied"};
inline const ErrorKind kErrFileClosed{"file already closed"};
// AtomicReplace put the new content in place but could not flush the directory afterwards.
inline const ErrorKind kErrReplacedNotDurable{"file replaced but the directory flush failed"};
// A rooted operation named a path outside its directory (absolute, "..", or through a link).
inline const ErrorKind kErrEscapes{"path escapes from parent"};

// The errno value behind an operating-system error.
class ErrnoDetail final : public ErrorDetail {
 public:
  explicit ErrnoDetail(int value) : value_(value) {}
  int value() const { return value_; }

 private:
  int value_;
};

// The errno of err's chain, or 0 when it has none.
int ErrnoOf(const Error& err);
// The lower-case reason text of an errno value ("no such file or directory").
std::string ErrnoText(int errnum);
// "<op> <path>: <reason>" with the errno detail and the mapped kind.
Error PathError(std::string_view op, std::string_view path, int errnum);
// "<op>: <reason>", for failures that name no path.
Error SyscallError(std::string_view op, int errnum);

enum class FileType {
  kRegular,
  kDirectory,
  kSymlink,
  kSocket,
  kFifo,
  kCharDevice,
  kBlockDevice,
  kOther
};

struct FileInfo {
  FileType type = FileType::kOther;
  uint32_t mode = 0;  // permission bits (07777)
  int64_t size = 0;
  int64_t mtime_ns = 0;  // modification time, nanoseconds since the Unix epoch
  int64_t ctime_ns = 0;  // status change time (no caller can set it), nanoseconds since the epoch
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint64_t nlink = 0;

  bool IsRegular() const { return type == FileType::kRegular; }
  bool IsDir() const { return type == FileType::kDirectory; }
  bool IsSymlink() const { return type == FileType::kSymlink; }
  // The same file (device and inode), for checking that a name still refers to what was opened.
  bool SameFile(const FileInfo& other) const { return dev == other.dev && ino == other.ino; }
};

// How File::Open and RootedDir::OpenBeneath open a file: one access mode, optionally combined (|)
// with the modifiers below.
enum class OpenMode : uint32_t {
  kRead = 0,             // read only
  kWrite = 1,            // write only
  kReadWrite = 2,        // read and write
  kCreate = 1u << 2,     // create a missing file with the permission bits given
  kTruncate = 1u << 3,   // empty an existing file
  kNoFollow = 1u << 4,   // a symbolic link as the final name fails instead of being followed
  kDirectory = 1u << 5,  // the name must be a directory (opened for reading, for example to Sync)
  // Every write goes to the current end of the file, also when other processes (or children that
  // inherited the descriptor) append to it at the same time: logs and line records.
  kAppend = 1u << 6,
  // Creates the file with the permission bits given (the umask applies) and fails with kErrExist
  // when the name exists, a symbolic link included: one process wins a marker file. Implies
  // kCreate.
  kExclusive = 1u << 7,
};
constexpr OpenMode operator|(OpenMode a, OpenMode b) {
  return static_cast<OpenMode>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

// The origin of File::Seek.
enum class SeekFrom { kStart, kCurrent, kEnd };

// An open file descriptor, closed on destruction. Move-only. Reading and writing go through the
// Reader and Writer interfaces, so a File can be handed to Copy, ReadFull and the like.
class File final : public Reader, public Writer {
 public:
  File() = default;
  // Takes ownership of fd; name is the path used in error messages.
  File(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() override;

  // Opens path; perm is the permission bits of a file that kCreate creates (the umask applies).
  // The descriptor is never inherited by child processes.
  static Result<File> Open(std::string_view path, OpenMode mode, uint32_t perm = 0600);

  // > 0 bytes, or kErrEOF at the end; retries on EINTR.
  Result<size_t> Read(std::span<uint8_t> buf) override;
  // Writes all of data (short writes and EINTR are retried).
  Status Write(std::span<const uint8_t> data) override;
  // Same as Write; the name reads better at call sites that stress completeness.
  Status WriteAll(std::span<const uint8_t> data) { return Write(data); }
  // Reads at offset without moving the file offset: > 0 bytes, or kErrEOF at or past the end;
  // retries on EINTR. Safe to call from several threads at once on one File.
  Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset) const;
  // Repositions the file offset; returns the new offset.
  Result<int64_t> Seek(int64_t offset, SeekFrom from);
  // Sets the permission bits (07777) of the open file.
  Status SetMode(uint32_t mode);
  // Cuts or extends the open file to size bytes; the file offset is unchanged.
  Status Truncate(int64_t size);
  // Flushes the file's data and metadata to stable storage (fsync).
  Status Sync();
  Result<FileInfo> Stat() const;
  // Closes the descriptor. A second Close does nothing and succeeds.
  Status Close();

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  // Gives up ownership of the descriptor and returns it.
  int Release();

 private:
  int fd_ = -1;
  std::string name_;
};

Result<FileInfo> Stat(std::string_view path);
// Like Stat, but describes a symbolic link itself.
Result<FileInfo> Lstat(std::string_view path);

// Whether a newly created file is opened for writing only or for writing and reading back.
enum class Access { kWriteOnly, kReadWrite };

// Creates path exclusively (O_CREAT|O_EXCL|O_NOFOLLOW) with exactly mode (the umask does not narrow
// it). An existing name, a link included, fails with kErrExist.
Result<File> CreateExclusive(std::string_view path, uint32_t mode = 0600,
                             Access access = Access::kWriteOnly);
// prefix followed by 16 random lower-case hexadecimal digits.
std::string UniqueName(std::string_view prefix);
// Creates a new file dir/<UniqueName(prefix)> exclusively (mode 0600), drawing again when the name
// is taken. The File's name() is its path.
Result<File> CreateStagingFile(std::string_view dir, std::string_view prefix,
                               Access access = Access::kWriteOnly);

// Replaces path with bytes atomically: a temporary file in the same directory is written, flushed
// to disk and renamed over path, then the directory is flushed. Readers see the old content or the
// new, never a mix. On failure before the rename, path is untouched and the temporary is removed.
// An error from flushing the directory after the rename (kErrReplacedNotDurable) means the new
// content is in place but may not survive a crash; formats that tolerate that test for the kind.
Status AtomicReplace(std::string_view path, std::span<const uint8_t> bytes, uint32_t mode = 0600);
Status AtomicReplace(std::string_view path, std::string_view bytes, uint32_t mode = 0600);
// The same, with the content produced by write into the temporary file; an error from write
// abandons the replacement and is returned as is.
Status AtomicReplaceWith(std::string_view path, uint32_t mode,
                         const std::function<Status(Writer&)>& write);

// Creates path and its missing parents with mode (an existing directory is fine; an existing
// non-directory fails with "not a directory").
Status MkdirAll(std::string_view path, uint32_t mode = 0700);
// MkdirAll with 0700, then narrows the directory to 0700 if it allows more.
Status EnsurePrivateDir(std::string_view path);

// A directory that guards what this user puts in it (a socket) without changing any mode: path is
// created (with missing parents, 0700) when absent; an existing one must be a directory owned by
// this user that no other user can write to, whose name is not a link another user owns, and no
// directory above it may be writable by anybody without the sticky bit; else kErrNotPrivate. An
// existing directory's mode is never changed (it may be shared, such as one with the sticky bit).
inline const ErrorKind kErrNotPrivate{"directory is not private"};
Status EnsureUnsharedDir(std::string_view path);

// Creates one directory (its parent must exist) with mode narrowed by the umask; an existing name
// fails with kErrExist.
Status Mkdir(std::string_view path, uint32_t mode = 0700);
// Flushes a directory's entries to stable storage (file systems that cannot do so are accepted).
Status SyncDir(std::string_view path);

// Opens path for reading only when its final name is a regular file, checked on the open file:
// a link fails, and so do a FIFO or device (opened without blocking, then refused with
// kErrNotRegular), so a name swapped after a listing can neither hang the caller nor pass.
inline const ErrorKind kErrNotRegular{"not a regular file"};
Result<File> OpenRegularFile(std::string_view path);
// The same with links followed: only a final name that is not a regular file (a FIFO, a device,
// a directory) is refused, without blocking.
Result<File> OpenRegularFollowing(std::string_view path);

// Reads a whole regular file (links are followed); a FIFO, device or directory is refused with
// kErrNotRegular without blocking, and more than max_bytes fails with kErrTooLarge.
Result<std::string> ReadFile(std::string_view path, size_t max_bytes);

// The absolute path with every link resolved (realpath); the file must exist.
Result<std::string> Canonical(std::string_view path);
// Removes a file or an empty directory.
Status Remove(std::string_view path);
// Removes path and everything below it without following links; a missing path succeeds.
Status RemoveAll(std::string_view path);
Status Rename(std::string_view from, std::string_view to);
// Makes to a new name of the file from (a hard link; a link from is linked as itself). Fails with
// kErrExist when to exists.
Status Link(std::string_view from, std::string_view to);
// Swaps two existing paths in one step (renameat2 RENAME_EXCHANGE): neither name is ever missing.
// A file system without the exchange fails with kErrUnsupported.
Status Exchange(std::string_view a, std::string_view b);

struct DirEntry {
  std::string name;
  FileType type = FileType::kOther;
};

// The entries of the directory at path, without "." and "..", sorted by name. A link's type is
// kSymlink (it is not followed).
Result<std::vector<DirEntry>> ReadDir(std::string_view path);

}  // namespace zuvi::base
