// The desktop's update sources: the release channel's feed read over HTTPS and the selection the
// background service made, each turned into the update manifest the installer reads, and the
// selected archive downloaded (with range resumption, an idle timer, bounded retries and a switch
// from a mirror to the release origin), staged in a private folder and verified (size, SHA-256,
// Ed25519 signature over the digest, and for direct downloads the release identity inside it).
//
//   desktopupdate::DaemonSource src(client, "2.4.0-build.7", key, /*cached=*/false, "linux-amd64");
//   base::Result<std::string> manifest = src.Manifest(ctx, false);
//   base::Result<std::unique_ptr<desktopupdate::ArchiveFile>> archive = src.Open(ctx, url);
//   ... read (*archive), then (*archive)->Close() removes the staging folder.
//
// This package compares no versions: the installer installs only a newer one.
//
// Thread safety: Manifest and Open of one source may run on different threads at once; the
// selection is guarded and each call works on its own copy. The HTTP work runs on the calling
// thread; only the idle timer fires on a thread of its own and then merely cancels the attempt.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/io.h"

namespace zuvi::api {
class Client;
class Transport;
}  // namespace zuvi::api

namespace zuvi::desktopupdate {

// The release target of this very build, as release manifests name it.
#if defined(__aarch64__)
inline constexpr std::string_view kThisTarget = "linux-arm64";
#else
inline constexpr std::string_view kThisTarget = "linux-amd64";
#endif

inline const base::ErrorKind kErrInvalidChannel{"invalid update channel"};
inline const base::ErrorKind kErrNotHTTPS{"update URL must use HTTPS"};
inline const base::ErrorKind kErrUnsafeRedirect{"unsafe update redirect"};
inline const base::ErrorKind kErrHTTPStatus{"update HTTP status"};
inline const base::ErrorKind kErrResponseLimit{"update response exceeds limit"};
inline const base::ErrorKind kErrInvalidIdentity{"invalid update identity"};
inline const base::ErrorKind kErrTargetUnavailable{"update target or format is unavailable"};
inline const base::ErrorKind kErrNoPending{"no pending Desktop update"};
inline const base::ErrorKind kErrInvalidDaemonSelection{"invalid daemon update selection"};
inline const base::ErrorKind kErrInvalidDirectSelection{"invalid direct update selection"};
inline const base::ErrorKind kErrNotSelected{"update archive was not selected"};
inline const base::ErrorKind kErrInvalidArchiveURL{"invalid update archive URL"};
inline const base::ErrorKind kErrInterrupted{"update archive transfer interrupted"};
inline const base::ErrorKind kErrInvalidEncoding{"invalid update archive encoding"};
inline const base::ErrorKind kErrInvalidRange{"invalid update archive range"};
inline const base::ErrorKind kErrVerification{"update archive verification failed"};
inline const base::ErrorKind kErrStage{"could not stage update archive"};
inline const base::ErrorKind kErrResetStage{"could not reset staged update archive"};
inline const base::ErrorKind kErrInvalidSize{"invalid update archive size"};
inline const base::ErrorKind kErrInvalidKey{"invalid update key"};
inline const base::ErrorKind kErrInvalidSignature{"invalid update signature"};
inline const base::ErrorKind kErrInvalidSignedIdentity{"invalid signed update identity"};
inline const base::ErrorKind kErrIdentityMismatch{"signed update identity mismatch"};
inline const base::ErrorKind kErrLacksIdentity{"signed update lacks identity"};
inline const base::ErrorKind kErrDaemonArchive{"desktop update archive is unavailable"};

inline constexpr int64_t kMaxArchiveSize = 536870912;  // 512 MiB

// The official release origin: the mirror-to-origin fallback applies to its archive URLs.
inline constexpr std::string_view kOfficialReleaseOrigin = "https://releases.zuvi.app";

// One downloadable build of a release, and the selected archive of a source.
struct Artifact {
  std::string Platform;
  std::string Format;
  std::string DownloadURL;
  int64_t Size = 0;
  std::string SHA256;
  std::string Signature;
  bool Updater = false;
};

// The manifest a source's Manifest answers (JSON keys in lower case).
struct UpdateManifest {
  std::string version;
  std::string notes;
  std::string url;
  int64_t size = 0;
  std::string signature;
  std::string sha256;
};
base::Result<UpdateManifest> ParseUpdateManifest(std::string_view json);

// The release identity inside an archive.
struct ReleaseIdentity {
  std::string Product;
  std::string Version;
  std::string Target;
  int64_t build_number = 0;
};

// What the network side of a source uses; the defaults are the product's.
struct Settings {
  // Carries every request; null: a curl transport over the system's certificate authorities.
  std::shared_ptr<api::Transport> transport;
  std::string official_origin{kOfficialReleaseOrigin};
  // The parent of the staging folders; empty: TMPDIR, else /tmp.
  std::string temp_dir;
  // The release version in the User-Agent; empty: this build's.
  std::string release_version;
  int64_t idle_ms = 30'000;
  int64_t download_ms = 600'000;
  int64_t retry_base_ms = 1'000;
  int64_t document_ms = 120'000;
};

struct NumberedVersion {
  int64_t major = 0, minor = 0, patch = 0, build = 0;
  auto operator<=>(const NumberedVersion&) const = default;
};

// "<major>.<minor>.<patch>-build.<build>" with canonical decimal numbers and a build number
// from 1 to 999999999; nullopt otherwise.
std::optional<NumberedVersion> ParseNumberedVersion(std::string_view text);
// https with any host, or http to 127.0.0.1 or ::1; never user information.
bool AllowedURL(std::string_view url);
// A redirect to next after requests_made requests of one chain.
base::Status CheckUpdateRedirect(std::string_view next, int requests_made);
// The release notes for a language tag: the text after "<!-- zh -->" for a tag whose primary
// subtag is "zh" (when not blank), else the text before it; trimmed.
std::string LocalizedNotes(std::string_view notes, std::string_view language);
// The origin fallback of an archive URL ("" when there is none).
std::string OriginFallback(std::string_view url, std::string_view base, std::string_view version,
                           int64_t build, std::string_view official_origin);
// Whether a release identity document matches the selection and target.
bool IdentityMatches(std::string_view json, std::string_view version, int64_t build,
                     std::string_view target);
// Walks a gzip-compressed tar stream over at most 2 GiB of decompressed data and checks that it
// holds exactly one release identity matching version, build and target.
base::Status CheckReleaseIdentity(base::File& archive, std::string_view version, int64_t build,
                                  std::string_view target);

// The staged archive: its open file and its private folder. Close removes both.
class ArchiveFile final : public base::Reader {
 public:
  ~ArchiveFile() override;
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // Creates a new private folder under parent and the file update.tar.gz in it.
  static base::Result<std::unique_ptr<ArchiveFile>> Create(std::string_view parent);

  base::Result<size_t> Read(std::span<uint8_t> buf) override { return file_.Read(buf); }
  base::Result<int64_t> Seek(int64_t offset, base::SeekFrom from) {
    return file_.Seek(offset, from);
  }
  base::File& file() { return file_; }
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }
  // Closes the file, then removes the folder; the file's close error, else the removal's.
  base::Status Close();

 private:
  ArchiveFile() = default;
  base::File file_;
  std::string dir_;
  std::string path_;
  bool closed_ = false;
};

// Stages and verifies an archive: fetch fills the stage (given as a writer bounded by the
// declared size), then size, digest and signature are checked. On failure nothing is left.
using FetchFunc = std::function<base::Status(class ArchiveStage&)>;
base::Result<std::unique_ptr<ArchiveFile>> StageVerified(std::string_view key,
                                                         const FetchFunc& fetch,
                                                         const Artifact& artifact,
                                                         std::string_view temp_dir);
// StageVerified over a stream (at most the declared size plus one byte is read).
base::Result<std::unique_ptr<ArchiveFile>> CopyVerified(base::Reader& stream, std::string_view key,
                                                        const Artifact& artifact,
                                                        std::string_view temp_dir);
// Checks a staged file's size, SHA-256 and signature against the artifact without changing it.
base::Status VerifyFile(base::File& file, std::string_view key, const Artifact& artifact);

// The release channel's feed, read directly.
class Source {
 public:
  std::string Base;
  std::string Target;
  std::string Key;
  std::string CurrentVersion;
  std::function<std::string()> Channel;   // absent: "stable"
  std::function<std::string()> Language;  // absent: "en"
  Settings settings;

  // Fetches the feed, selects the one archive for Target and returns the update manifest.
  base::Result<std::string> Manifest(const base::Context& ctx, bool prerelease);
  // Downloads, stages and verifies the selected archive at url.
  base::Result<std::unique_ptr<ArchiveFile>> Open(const base::Context& ctx, std::string_view url);

  // Makes a selection without a feed (a service selection to download directly).
  void Select(Artifact artifact, std::string version, int64_t build);

 private:
  struct Selection {
    Artifact selected;
    std::string version;
    int64_t build = 0;
  };
  Selection Copy();
  std::mutex mu_;
  Selection sel_;  // guarded by mu_
};

// The background service's selection.
class DaemonSource {
 public:
  // client must outlive the source.
  DaemonSource(const api::Client* client, std::string current_version, std::string key, bool cached,
               std::string direct_target, Settings settings = {});

  base::Result<std::string> Manifest(const base::Context& ctx, bool prerelease);
  base::Result<std::unique_ptr<ArchiveFile>> Open(const base::Context& ctx, std::string_view url);

 private:
  const api::Client* client_;
  std::string current_version_;
  std::string key_;
  bool cached_;
  std::string direct_target_;
  Settings settings_;

  std::mutex mu_;
  std::string token_;               // guarded by mu_
  Artifact artifact_;               // guarded by mu_
  std::shared_ptr<Source> direct_;  // guarded by mu_
};

// The writer downloads land in: bounded by the declared size, hashing what it stages.
class ArchiveStage final : public base::Writer {
 public:
  ArchiveStage(ArchiveFile* file, int64_t limit);
  ~ArchiveStage() override;
  // Refuses (kErrVerification, nothing written) bytes beyond the limit.
  base::Status Write(std::span<const uint8_t> data) override;
  // Drops what was staged.
  base::Status Reset();
  int64_t size() const { return size_; }
  int64_t limit() const { return limit_; }
  // The SHA-256 of the staged bytes in lower-case hexadecimal.
  std::string HexDigest() const;

 private:
  ArchiveFile* file_;
  struct Hash;
  std::unique_ptr<Hash> hash_;
  int64_t size_ = 0;
  int64_t limit_;
};

namespace internal {
// The download of one archive with retries and fallback (exposed for tests).
base::Status DownloadArchive(const base::Context& ctx, const Settings& settings,
                             ArchiveStage& stage, std::string_view url, std::string_view fallback);
// CheckReleaseIdentity over at most max_inflated bytes of decompressed data (exposed for tests).
base::Status CheckReleaseIdentityWithin(base::File& archive, std::string_view version,
                                        int64_t build, std::string_view target,
                                        int64_t max_inflated);
}  // namespace internal

}  // namespace zuvi::desktopupdate
