#include "app/desktop/internal/hostfiles/hostfiles.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "base/random.h"
#include "base/rooted_dir.h"
#include "platform/process.h"

namespace zuvi::hostfiles {

namespace {

std::string Stamp(int64_t now_ms) {
  const std::time_t t = static_cast<std::time_t>(now_ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04d}{:02d}{:02d}T{:02d}{:02d}{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

base::Status Ended(const base::Context& ctx) {
  if (ctx.Done()) return ctx.Err();
  return {};
}

// ".zuvi-audit-" and 26 characters of the upper-case base32 alphabet.
std::string TemporaryName() {
  std::string s = base::EncodeBase32(base::RandomBytes(16)).substr(0, 26);
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return ".zuvi-audit-" + s;
}

struct Split {
  std::string abs, dir, base;
};

base::Result<Split> SplitPath(std::string_view dest) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(dest), ec);
  if (ec || dest.empty()) return base::Err("invalid destination path");
  abs = abs.lexically_normal();
  Split s{abs.string(), abs.parent_path().string(), abs.filename().string()};
  return s;
}

// The export's temporary file, removed unless it was renamed.
class Temporary {
 public:
  Temporary(base::RootedDir& root, std::string name) : root_(root), name_(std::move(name)) {}
  ~Temporary() {
    (void)file.Close();
    if (!kept_) (void)root_.RemoveBeneath(name_);
  }
  void Keep() { kept_ = true; }
  const std::string& name() const { return name_; }
  base::File file;

 private:
  base::RootedDir& root_;
  std::string name_;
  bool kept_ = false;
};

bool SameState(const base::Result<base::FileInfo>& before,
               const base::Result<base::FileInfo>& after) {
  if (!before) return !after && after.error().Is(base::kErrNotExist);
  return after && after->SameFile(*before) && after->size == before->size &&
         after->mtime_ns == before->mtime_ns && after->type == before->type;
}

}  // namespace

std::string DefaultAuditName(std::string_view format, int64_t now_ms) {
  return "zuvi-audit-" + Stamp(now_ms) + "Z." + std::string(format);
}
std::string DefaultBackupName(int64_t now_ms) {
  return "zuvi-preferences-" + Stamp(now_ms) + ".json";
}
std::string DefaultDiagnosticsName(int64_t now_ms) {
  return "zuvi-diagnostics-" + Stamp(now_ms) + "Z.zip";
}

base::Result<std::string> ExportAuditToPath(const base::Context& ctx, std::string_view dest,
                                            const AuditStream& stream) {
  ZUVI_RETURN_IF_ERROR(Ended(ctx));
  ZUVI_ASSIGN_OR_RETURN(Split path, SplitPath(dest));
  if (path.base.empty() || path.base == "." || path.base == "..") {
    return base::Err("audit export destination must be a regular file");
  }
  ZUVI_ASSIGN_OR_RETURN(base::RootedDir root, base::RootedDir::Open(path.dir));
  // The name itself, never what a link points at.
  base::Result<base::FileInfo> before = root.LstatBeneath(path.base);
  if (!before && !before.error().Is(base::kErrNotExist)) return base::Err(before.error());
  if (before && !before->IsRegular()) {
    return base::Err("audit export destination must be a regular file");
  }
  Temporary tmp(root, TemporaryName());
  ZUVI_ASSIGN_OR_RETURN(tmp.file, root.CreateBeneath(tmp.name(), 0600));
  ZUVI_RETURN_IF_ERROR(stream(ctx, tmp.file));
  ZUVI_RETURN_IF_ERROR(tmp.file.Sync());
  ZUVI_RETURN_IF_ERROR(tmp.file.Close());
  ZUVI_RETURN_IF_ERROR(Ended(ctx));
  if (!SameState(before, root.LstatBeneath(path.base))) {
    return base::Err("audit export destination changed");
  }
  ZUVI_RETURN_IF_ERROR(root.RenameBeneath(tmp.name(), path.base));
  tmp.Keep();
  return path.abs;
}

base::Result<std::string> WritePortableSettingsBackup(const base::Context& ctx,
                                                      std::string_view dest,
                                                      std::span<const uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > kMaxBackupBytes) {
    return base::Err("invalid settings backup size");
  }
  ZUVI_RETURN_IF_ERROR(Ended(ctx));
  base::Result<Split> path = SplitPath(dest);
  if (!path || path->base.empty()) return base::Err("invalid settings backup destination");
  base::Result<base::RootedDir> root = base::RootedDir::Open(path->dir);
  if (!root) return base::Err("settings backup destination is unavailable");
  base::Result<base::File> file = root->CreateBeneath(path->base, 0600);
  if (!file) return base::Err("settings backup destination already exists or is unavailable");
  base::Result<base::FileInfo> created = file->Stat();
  if (!created) {
    (void)file->Close();
    return base::Err("cannot inspect settings backup destination");
  }
  // On failure the name goes only while it still names the file made here.
  auto fail = [&](std::string message) -> base::Result<std::string> {
    (void)file->Close();
    base::Result<base::FileInfo> now = root->LstatBeneath(path->base);
    if (now && now->SameFile(*created)) (void)root->RemoveBeneath(path->base);
    return base::Err(std::move(message));
  };
  if (!file->Write(bytes)) return fail("cannot write settings backup");
  if (ctx.Done()) {
    (void)fail("");
    return base::Err(ctx.Err().error());
  }
  if (!file->Sync()) return fail("cannot save settings backup");
  if (!file->Close()) return fail("cannot close settings backup");
  return path->abs;
}

base::Result<std::string> ReadPortableSettingsBackup(const base::Context& ctx,
                                                     std::span<const std::string> chosen) {
  if (chosen.empty()) return std::string();
  if (chosen.size() > 1) return base::Err("select one settings backup");
  ZUVI_RETURN_IF_ERROR(Ended(ctx));
  const std::string& path = chosen[0];
  base::Result<base::FileInfo> looked = base::Lstat(path);
  if (!looked || !looked->IsRegular() || looked->size > int64_t(kMaxBackupBytes)) {
    return base::Err("settings backup must be a bounded regular file");
  }
  base::Result<base::File> file =
      base::File::Open(path, base::OpenMode::kRead | base::OpenMode::kNoFollow);
  if (!file) return base::Err("cannot open settings backup");
  base::Result<base::FileInfo> opened = file->Stat();
  if (!opened || !opened->IsRegular() || !opened->SameFile(*looked)) {
    return base::Err("settings backup changed while opening");
  }
  base::Result<std::string> bytes = base::ReadAll(*file, kMaxBackupBytes);
  if (!bytes || bytes->empty())
    return base::Err("settings backup is empty or exceeds the size limit");
  ZUVI_RETURN_IF_ERROR(Ended(ctx));
  return bytes;
}

// The program's path: as given when it names a path, else the first executable of that name on
// PATH.
base::Result<std::string> FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;
    const std::string candidate = std::string(dir) + "/" + name;
    base::Result<base::FileInfo> info = base::Stat(candidate);
    if (info && info->IsRegular() && (info->mode & 0111) != 0) return candidate;
  }
  return base::Err(name + ": not found on PATH");
}

base::Status RunProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return base::Err("no program to run");
  platform::SpawnOptions so;
  so.argv = argv;
  ZUVI_ASSIGN_OR_RETURN(so.argv[0], FindProgram(argv[0]));
  so.env = desktopprocess::ProcessEnvironment();
  so.stderr_to_null = true;
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<platform::Process> proc, platform::Spawn(so));
  ZUVI_ASSIGN_OR_RETURN(int code, proc->Wait());
  if (code != 0) return base::Err(argv[0] + " exited with status " + std::to_string(code));
  return {};
}

base::Status OpenLogsFolder(const base::Context& ctx, std::string_view profile_dir,
                            const Runner& run) {
  ZUVI_RETURN_IF_ERROR(Ended(ctx));
  const std::string logs = (std::filesystem::path(profile_dir) / "logs").string();
  base::Result<base::FileInfo> info = base::Lstat(logs);
  if (!info || !info->IsDir()) return base::Err("local logs directory is unavailable");
  return run({"xdg-open", logs});
}

base::Status OpenProfileDirectory(std::string_view profile_dir, const Runner& run) {
  const std::filesystem::path p(profile_dir);
  base::Result<base::FileInfo> info = p.is_absolute()
                                          ? base::Stat(profile_dir)
                                          : base::Result<base::FileInfo>(base::Err("relative"));
  if (!info || !info->IsDir()) return base::Err("data directory is unavailable");
  return run({"xdg-open", std::string(profile_dir)});
}

}  // namespace zuvi::hostfiles
