#include "app/desktop/internal/desktopprocess/identity.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include "base/encoding.h"
#include "internal/localpaths/localpaths.h"
#include "platform/host.h"
#include "platform/paths.h"
#include "platform/proc_control.h"
#include "platform/unix_socket.h"

namespace zuvi::desktopprocess {

namespace {
constexpr std::array<std::string_view, 6> kRoles = {"helper", "gui",   "quick-panel",
                                                    "cue",    "stack", "update"};
}

bool ValidRole(std::string_view role) {
  for (std::string_view r : kRoles) {
    if (r == role) return true;
  }
  return false;
}

bool ViewRole(std::string_view role) { return role != "helper" && ValidRole(role); }

std::string FormatTime(int64_t unix_nanos) {
  using namespace std::chrono;
  const sys_time<nanoseconds> t{nanoseconds(unix_nanos)};
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<nanoseconds> hms{t - day};
  std::string frac = std::to_string(hms.subseconds().count());
  frac.insert(0, 9 - frac.size(), '0');
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return std::string(buf) + (frac.empty() ? "" : "." + frac) + "Z";
}

FileStamp StampOf(const base::FileInfo& info) {
  FileStamp s;
  s.words[0] = info.dev;
  s.words[1] = info.ino;
  s.words[2] = static_cast<uint64_t>(info.size);
  s.words[3] = static_cast<uint64_t>(info.mtime_ns / 1'000'000'000);
  s.words[4] = static_cast<uint64_t>(info.mtime_ns % 1'000'000'000);
  s.words[5] = static_cast<uint64_t>(info.ctime_ns / 1'000'000'000);
  s.words[6] = static_cast<uint64_t>(info.ctime_ns % 1'000'000'000);
  return s;
}

std::optional<FileStamp> StatFileStamp(const std::string& path) {
  base::Result<base::FileInfo> info = base::Stat(path);
  if (!info) return std::nullopt;
  return StampOf(*info);
}

namespace {

struct MdCtx {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~MdCtx() { EVP_MD_CTX_free(ctx); }
};

base::Result<std::string> HashOpen(base::File& f) {
  MdCtx md;
  if (md.ctx == nullptr || EVP_DigestInit_ex(md.ctx, EVP_sha256(), nullptr) != 1) {
    return base::Err("sha256: cannot start digest");
  }
  std::vector<uint8_t> buf(64 * 1024);
  std::optional<base::Error> read_err;
  for (;;) {
    base::Result<size_t> n = f.Read(buf);
    if (!n) {
      if (!n.error().Is(base::kErrEOF)) read_err = std::move(n).error();
      break;
    }
    EVP_DigestUpdate(md.ctx, buf.data(), *n);
  }
  base::Status closed = f.Close();
  if (read_err && !closed) return base::Err(base::Join({*read_err, closed.error()}));
  if (read_err) return base::Err(*read_err);
  if (!closed) return base::Err(closed.error());
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(md.ctx, digest, &len);
  return base::EncodeHex(std::span<const uint8_t>(digest, len));
}

}  // namespace

base::Result<std::string> FileHash(const std::string& path) {
  ZUVI_ASSIGN_OR_RETURN(base::File f, base::File::Open(path, base::OpenMode::kRead));
  return HashOpen(f);
}

base::Result<HashedFile> HashFileWithStamp(const std::string& path) {
  ZUVI_ASSIGN_OR_RETURN(base::File f, base::File::Open(path, base::OpenMode::kRead));
  std::optional<FileStamp> first;
  if (base::Result<base::FileInfo> info = f.Stat()) first = StampOf(*info);
  HashedFile out;
  ZUVI_ASSIGN_OR_RETURN(out.sha256, HashOpen(f));
  if (first) {
    out.stamp = *first;
    std::optional<FileStamp> second = StatFileStamp(path);
    out.stable = second && *second == *first;
  }
  return out;
}

namespace {

// The digest file: one line, "<sha256> <seven stamp words> <path>".
std::string DigestLine(const std::string& path, const FileStamp& stamp, const std::string& hash) {
  std::string line = hash;
  for (uint64_t w : stamp.words) line += " " + std::to_string(w);
  return line + " " + path + "\n";
}

// The hash the digest file holds for path at stamp; nullopt when it holds none (absent, another
// path or stamp, or not a digest line).
std::optional<std::string> KeptDigest(const std::string& file, const std::string& path,
                                      const FileStamp& stamp) {
  base::Result<std::string> text = base::ReadFile(file, 64 * 1024);
  if (!text || text->size() < 65 || (*text)[64] != ' ') return std::nullopt;
  const std::string hash = text->substr(0, 64);
  for (char c : hash) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  if (*text != DigestLine(path, stamp, hash)) return std::nullopt;
  return hash;
}

// Whether the file has not changed for ExecutableCache::kSettledNs before now_ns.
bool Settled(const FileStamp& stamp, int64_t now_ns) {
  const int64_t mtime = static_cast<int64_t>(stamp.words[3] * 1'000'000'000 + stamp.words[4]);
  const int64_t ctime = static_cast<int64_t>(stamp.words[5] * 1'000'000'000 + stamp.words[6]);
  return std::max(mtime, ctime) <= now_ns - ExecutableCache::kSettledNs;
}

}  // namespace

void ExecutableCache::KeepDigestIn(std::string file) {
  std::lock_guard lock(digest_mu_);
  digest_file_ = std::move(file);
}

std::optional<base::Error> ExecutableCache::KeepError() {
  std::lock_guard lock(digest_mu_);
  return keep_error_;
}

void ExecutableCache::Fill() {
  base::Result<std::string> resolved = localpaths::EvalSymlinks(source_);
  if (!resolved) {
    err_ = std::move(resolved).error();
    return;
  }
  std::string digest_file;
  {
    std::lock_guard lock(digest_mu_);
    digest_file = digest_file_;
  }
  if (!digest_file.empty()) {
    if (std::optional<FileStamp> now = StatFileStamp(*resolved)) {
      if (std::optional<std::string> kept = KeptDigest(digest_file, *resolved, *now)) {
        entry_ = {*resolved, *kept, *now, true};
        return;
      }
    }
  }
  base::Result<HashedFile> hashed = HashFileWithStamp(*resolved);
  if (!hashed) {
    err_ = std::move(hashed).error();
    return;
  }
  entry_ = {*resolved, hashed->sha256, hashed->stamp, hashed->stable};
  if (digest_file.empty() || !hashed->stable || !Settled(hashed->stamp, clock_.Now() * 1'000'000)) {
    return;
  }
  if (base::Status kept =
          base::AtomicReplace(digest_file, DigestLine(*resolved, hashed->stamp, hashed->sha256));
      !kept) {
    std::lock_guard lock(digest_mu_);
    keep_error_ = kept.error();
  }
}

std::optional<ExecutableCache::Entry> ExecutableCache::entry() {
  std::call_once(once_, [this] { Fill(); });
  if (err_) return std::nullopt;
  return entry_;
}

base::Result<std::pair<std::string, std::string>> ExecutableCache::Check() {
  std::call_once(once_, [this] { Fill(); });
  if (err_) return base::Err(*err_);
  if (entry_.stable) {
    if (std::optional<FileStamp> now = StatFileStamp(entry_.path); now && *now == entry_.stamp) {
      return std::pair{entry_.path, entry_.sha256};
    }
  }
  ZUVI_ASSIGN_OR_RETURN(std::string hash, FileHash(entry_.path));
  if (hash == entry_.sha256) return std::pair{entry_.path, entry_.sha256};
  return base::Err(kErrExecutableChanged);
}

ExecutableCache& SelfCache() {
  static ExecutableCache* cache = [] {
    base::Result<std::string> exe = platform::ExecutablePath();
    // A path that cannot be found fails every identity through the cache's own error.
    return new ExecutableCache(exe ? *exe : std::string("/proc/self/exe"));
  }();
  return *cache;
}

base::Result<Info> Identity(std::string_view state_dir, std::string_view role) {
  if (!ValidRole(role)) return base::Err("invalid desktop role");
  std::string dir(state_dir);
  if (dir.empty() || dir[0] != '/') {
    ZUVI_ASSIGN_OR_RETURN(std::string abs, base::Canonical("."));
    dir = abs + "/" + dir;
  }
  ZUVI_ASSIGN_OR_RETURN(std::string profile, localpaths::EvalSymlinks(localpaths::CleanPath(dir)));
  // Every role of this build starts by proving which executable it runs: the digest kept beside
  // the profile spares each start from reading the whole (large) executable again.
  SelfCache().KeepDigestIn(profile + "/" + std::string(kExecutableDigestFile));
  ZUVI_ASSIGN_OR_RETURN(auto exe, SelfCache().Check());
  Info info;
  info.role = std::string(role);
  info.pid = platform::CurrentPid();
  info.started_at = FormatTime(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
  info.profile = std::move(profile);
  info.binary_path = std::move(exe.first);
  info.binary_sha256 = std::move(exe.second);
  return info;
}

bool SameIdentity(const Info& a, const Info& b) {
  return a.role == b.role && a.profile == b.profile && SamePath(a.binary_path, b.binary_path) &&
         a.binary_sha256 == b.binary_sha256;
}

bool SamePath(std::string_view a, std::string_view b) { return a == b; }

namespace {

std::string DirOf(const std::string& p) {
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

std::string BaseOf(const std::string& p) {
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

}  // namespace

std::string CanonicalPeerPath(const std::string& path) {
  if (base::Result<std::string> r = localpaths::EvalSymlinks(path)) return *r;
  if (base::Result<std::string> d = localpaths::EvalSymlinks(DirOf(path))) {
    return JoinPath(*d, BaseOf(path));
  }
  return localpaths::CleanPath(path);
}

bool IsMovedAsideName(std::string_view name, std::string_view base_name) {
  const std::string prefix = "." + std::string(base_name) + ".old-";
  if (name.size() <= prefix.size()) return false;
  if (!SamePath(name.substr(0, prefix.size()), prefix)) return false;
  for (char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool MacOSBundleOldExecutable(const std::string& peer, const std::string& expected) {
  auto split = [](const std::string& p) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
      const size_t slash = p.find('/', start);
      parts.push_back(
          p.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    return parts;
  };
  const std::vector<std::string> e = split(expected);
  const std::vector<std::string> p = split(peer);
  // expected: A/B/Contents/MacOS/X; peer: C/S/old/Contents/MacOS/Y.
  if (e.size() < 4 || p.size() < 5) return false;
  if (!SamePath(e.back(), p.back())) return false;
  const size_t en = e.size();
  const size_t pn = p.size();
  if (e[en - 3] != "Contents" || e[en - 2] != "MacOS") return false;
  const std::string& b = e[en - 4];
  if (!b.ends_with(".app")) return false;
  if (p[pn - 4] != "old" || p[pn - 3] != "Contents" || p[pn - 2] != "MacOS") return false;
  auto join = [](const std::vector<std::string>& parts, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += (i ? "/" : "") + parts[i];
    return out;
  };
  if (!SamePath(join(p, pn - 5), join(e, en - 4))) return false;
  const std::string& s = p[pn - 5];
  const std::string prefix = "." + b + ".update-";
  return s.size() > prefix.size() && s.starts_with(prefix);
}

bool IsReplacedExecutable(const std::string& peer, const std::string& expected) {
  if (peer.empty() || expected.empty()) return false;
  const std::string e = CanonicalPeerPath(expected);
  constexpr std::string_view kDeleted = " (deleted)";
  if (peer.size() >= kDeleted.size() && peer.ends_with(kDeleted) &&
      SamePath(CanonicalPeerPath(peer.substr(0, peer.size() - kDeleted.size())), e)) {
    return true;
  }
  const std::string p = CanonicalPeerPath(peer);
  if (SamePath(DirOf(p), DirOf(e)) && IsMovedAsideName(BaseOf(p), BaseOf(e))) return true;
  return MacOSBundleOldExecutable(p, e);
}

base::Result<PeerExe> PeerExecutable(const platform::UnixConn& conn) {
  const int pid = conn.peer().pid;
  if (pid <= 0) return base::Err("desktop IPC pipe handle unavailable");
  // Another user's process never takes part, whatever it runs.
  if (conn.peer().uid != platform::CurrentUid()) {
    return base::Err("desktop IPC peer belongs to another user");
  }
  ZUVI_ASSIGN_OR_RETURN(auto handle, platform::ProcessHandle::Open(pid));
  ZUVI_ASSIGN_OR_RETURN(std::string path, handle->Executable());
  return PeerExe{std::move(path), pid};
}

base::Error PreviousBuild(std::string_view what) {
  return base::Error(kErrPreviousBuild,
                     std::string(kErrPreviousBuild.text()) + ": " + std::string(what));
}

base::Result<int> VerifyPeerExe(const PeerExe& peer, bool serving, const Info& expected) {
  return VerifyPeerExe(peer, serving, expected, SelfCache());
}

base::Result<int> VerifyPeerExe(const PeerExe& peer, bool serving, const Info& expected,
                                ExecutableCache& self_cache) {
  base::Result<std::string> resolved = localpaths::EvalSymlinks(peer.path);
  if (!resolved || !SamePath(*resolved, expected.binary_path)) {
    if (!serving && IsReplacedExecutable(peer.path, expected.binary_path)) {
      return base::Err(PreviousBuild("desktop IPC peer executable replaced"));
    }
    return base::Err("desktop IPC peer executable mismatch");
  }
  if (std::optional<ExecutableCache::Entry> self = self_cache.entry();
      self && self->stable && expected.binary_sha256 == self->sha256 &&
      SamePath(*resolved, self->path)) {
    if (std::optional<FileStamp> now = StatFileStamp(*resolved); now && *now == self->stamp) {
      return peer.pid;
    }
  }
  base::Result<std::string> hash = FileHash(*resolved);
  if (hash && *hash == expected.binary_sha256) return peer.pid;
  if (!serving) return base::Err(PreviousBuild("desktop IPC peer build mismatch"));
  return base::Err("desktop IPC peer build mismatch");
}

base::Result<int> VerifyPeer(const platform::UnixConn& conn, bool serving, const Info& expected) {
  base::Result<PeerExe> peer = PeerExecutable(conn);
  if (!peer) {
    // A role on its way out still accepts on its socket after its memory, and with it the link
    // to its executable, is gone: to a caller that role is no longer there.
    const int err = base::ErrnoOf(peer.error());
    if (!serving && (err == ENOENT || err == ESRCH)) {
      return base::Err(kErrUnavailable, "desktop IPC peer executable unavailable");
    }
    return base::Err("desktop IPC peer executable unavailable");
  }
  return VerifyPeerExe(*peer, serving, expected);
}

std::vector<std::string> ProcessEnvironment() { return platform::Environ(); }

}  // namespace zuvi::desktopprocess
