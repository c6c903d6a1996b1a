// Rooted directory handles: every operation stays beneath the directory the handle was opened
// on, even while others swap in symbolic links.
//
// Errors are those of base/fs.h, "<op> <path>: <reason>" with their ErrnoDetail; a path that
// would leave the root fails with kErrEscapes.
//
// Thread safety: a RootedDir is used by one thread at a time; distinct objects are independent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"

namespace zuvi::base {

// A handle on a directory. Every relative path given to its methods is resolved beneath it by the
// kernel (openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS): absolute paths, ".." above the
// root and symbolic links that lead outside fail with kErrEscapes; links that stay inside are
// followed except as the final name of Mkdir/Remove/Rename/Link/Lstat, which act on the name
// itself. A kernel without openat2 makes every operation fail with kErrUnsupported.
//
// The handle keeps referring to the same directory if it is renamed. Move-only.
class RootedDir {
 public:
  RootedDir() = default;
  RootedDir(RootedDir&& other) noexcept;
  RootedDir& operator=(RootedDir&& other) noexcept;
  RootedDir(const RootedDir&) = delete;
  RootedDir& operator=(const RootedDir&) = delete;
  ~RootedDir();

  // Opens the directory at path (links in path itself are followed; callers that must refuse them
  // compare Canonical(path) first).
  static Result<RootedDir> Open(std::string_view path);

  // Opens rel as File::Open does, resolved beneath the root.
  Result<File> OpenBeneath(std::string_view rel, OpenMode mode, uint32_t perm = 0600);
  // Opens rel for reading as OpenRegularFile does, resolved beneath the root.
  Result<File> OpenRegularBeneath(std::string_view rel);
  // Exclusive creation beneath the root (write only, never through a link), exactly mode.
  Result<File> CreateBeneath(std::string_view rel, uint32_t mode = 0600);
  // A handle on a directory beneath the root, itself rooted there.
  Result<RootedDir> OpenDirBeneath(std::string_view rel);
  // Creates one directory (its parent must exist) with exactly mode.
  Status MkdirBeneath(std::string_view rel, uint32_t mode = 0700);
  // Creates rel and its missing parents with mode.
  Status MkdirAllBeneath(std::string_view rel, uint32_t mode = 0700);
  // Removes a file, a link or an empty directory.
  Status RemoveBeneath(std::string_view rel);
  // Removes rel and everything below it, never following links; a missing rel succeeds.
  Status RemoveAllBeneath(std::string_view rel);
  Status RenameBeneath(std::string_view from, std::string_view to);
  // Moves from (beneath this root) to to beneath target (which may be this root), failing with
  // kErrExist instead of replacing an existing to.
  Status RenameNoReplaceBeneath(std::string_view from, RootedDir& target, std::string_view to);
  // Bytes available to the calling user on the root's file system.
  Result<uint64_t> FreeBytes() const;
  // Makes to a hard link to the file from (a link from is linked as itself).
  Status LinkBeneath(std::string_view from, std::string_view to);
  // Describes rel, following links that stay beneath the root.
  Result<FileInfo> StatBeneath(std::string_view rel);
  // Describes rel itself when it is a link.
  Result<FileInfo> LstatBeneath(std::string_view rel);
  // The entries of the directory rel ("." for the root), without "." and "..", sorted by name.
  Result<std::vector<DirEntry>> ReadDirBeneath(std::string_view rel = ".");
  // Describes the root directory itself.
  Result<FileInfo> Stat() const;

  // Closes the handle; a second Close does nothing.
  void Close();
  bool is_open() const { return fd_ >= 0; }
  // The path the root was opened with (used in messages; the directory may have moved since).
  const std::string& path() const { return path_; }

 private:
  RootedDir(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  std::string Display(std::string_view rel) const;
  // Resolves rel's parent beneath the root; sets base to its final name.
  Result<int> OpenParent(std::string_view op, std::string_view rel, std::string_view& base) const;
  Result<int> Resolve(std::string_view op, std::string_view rel, uint64_t flags,
                      uint64_t mode) const;

  int fd_ = -1;
  std::string path_;
};

}  // namespace zuvi::base
