// The pieces behind identities and peer checks, shared by the IPC, owner and launch files and
// their tests.
//
// Thread safety: ExecutableCache fills itself once under a once-guard and is read-only after;
// the free functions keep no state.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/fs.h"

namespace zuvi::platform {
class UnixConn;
}

namespace zuvi::desktopprocess {

inline const base::ErrorKind kErrExecutableChanged{
    "desktop executable changed; restart the application"};

// One version of a file on disk, known without reading it: device, inode, size, modification
// time and status change time (seconds and nanoseconds each). Any write to the file, even one
// that puts its modification time back, moves its status change time.
struct FileStamp {
  std::array<uint64_t, 7> words{};
  bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const base::FileInfo& info);
std::optional<FileStamp> StatFileStamp(const std::string& path);

base::Result<std::string> FileHash(const std::string& path);
struct HashedFile {
  std::string sha256;
  FileStamp stamp;
  bool stable = false;  // the file did not change while it was hashed
};
base::Result<HashedFile> HashFileWithStamp(const std::string& path);

// An executable's resolved path and hash, found once and then re-checked through its stamp.
// With a digest file, a hash that an earlier process wrote there for the same path at the same
// stamp is taken instead of reading the whole executable; a hash is written there only for a file
// that did not change while it was read and whose last change is older than kSettledNs, so that
// a change within the file system's timestamp granularity cannot hide behind an unchanged stamp.
class ExecutableCache {
 public:
  static constexpr int64_t kSettledNs = 2'000'000'000;

  explicit ExecutableCache(std::string path, const base::Clock& clock = base::RealClock())
      : source_(std::move(path)), clock_(clock) {}
  // Where the digest is kept across processes; only a call before the first Check or entry
  // counts.
  void KeepDigestIn(std::string file);
  // Why the digest could not be kept (nullopt when it was, or when nothing needed keeping).
  std::optional<base::Error> KeepError();
  // The path and hash; kErrExecutableChanged once the file's content differs from what it was.
  base::Result<std::pair<std::string, std::string>> Check();
  // The filled cache (nullopt when filling failed).
  struct Entry {
    std::string path;
    std::string sha256;
    FileStamp stamp;
    bool stable = false;
  };
  std::optional<Entry> entry();

 private:
  void Fill();
  std::string source_;
  const base::Clock& clock_;
  std::mutex digest_mu_;
  std::string digest_file_;                // guarded by digest_mu_
  std::optional<base::Error> keep_error_;  // guarded by digest_mu_
  std::once_flag once_;
  Entry entry_;
  std::optional<base::Error> err_;
};
// The cache of the running executable; Identity keeps its digest in the profile under this name.
ExecutableCache& SelfCache();
inline constexpr std::string_view kExecutableDigestFile = "desktop-executable.sha256";

// This system's comparison of file paths (file names are case-sensitive here).
bool SamePath(std::string_view a, std::string_view b);
std::string CanonicalPeerPath(const std::string& path);
bool IsMovedAsideName(std::string_view name, std::string_view base_name);
bool MacOSBundleOldExecutable(const std::string& peer, const std::string& expected);
bool IsReplacedExecutable(const std::string& peer, const std::string& expected);

// The executable and process ID of the process at the other end of conn.
struct PeerExe {
  std::string path;
  int pid = 0;
};
base::Result<PeerExe> PeerExecutable(const platform::UnixConn& conn);
// Checks that the peer runs the executable expected names; its process ID. Only the calling
// side (serving == false) reports kErrPreviousBuild.
base::Result<int> VerifyPeer(const platform::UnixConn& conn, bool serving, const Info& expected);
// The same check on an executable path already found.
base::Result<int> VerifyPeerExe(const PeerExe& peer, bool serving, const Info& expected);
// The same, with self as the cache of this process's own executable (SelfCache above).
base::Result<int> VerifyPeerExe(const PeerExe& peer, bool serving, const Info& expected,
                                ExecutableCache& self);

// "desktop role belongs to a previous build: <what>", of that kind.
base::Error PreviousBuild(std::string_view what);

// The time as RFC 3339 in UTC with up to nine fractional digits (trailing zeros dropped).
std::string FormatTime(int64_t unix_nanos);

}  // namespace zuvi::desktopprocess
