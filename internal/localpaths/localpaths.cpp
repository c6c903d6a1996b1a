#include "internal/localpaths/localpaths.h"

#include <filesystem>
#include <shared_mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "internal/releaseinfo/releaseinfo.h"

namespace zuvi::localpaths {

namespace {

std::shared_mutex explicit_mu;
std::string explicit_profile;  // guarded by explicit_mu; never assigned in this system

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool MatchesNameRule(std::string_view name) {
  if (name.empty() || name.size() > 32 || !IsAsciiAlnum(name[0])) return false;
  for (char c : name.substr(1)) {
    if (!IsAsciiAlnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return name.find("..") == std::string_view::npos;
}

std::string Join(std::string_view dir, std::string_view name) {
  return (std::filesystem::path(dir) / std::filesystem::path(name)).string();
}

base::Result<std::string> ProfileDir(const Environment& e, std::string_view name) {
  ZUVI_RETURN_IF_ERROR(ValidateProfileName(name, e.release_build));
  ZUVI_ASSIGN_OR_RETURN(std::string config, platform::UserConfigDir(e.env));
  std::string folder = e.release_build ? "zuvi" : "zuvi-development";
  if (!name.empty() && name != "default") {
    folder += "-";
    folder += name;
  }
  return Join(config, folder);
}

base::Result<std::string> WorkingDir(const Environment& e) {
  if (e.working_dir) return e.working_dir();
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return base::Err(base::SyscallError("getwd", ec.value()));
  return cwd.string();
}

base::Result<std::string> Absolute(const Environment& e, std::string_view path) {
  if (path.starts_with('/')) return CleanPath(path);
  ZUVI_ASSIGN_OR_RETURN(std::string cwd, WorkingDir(e));
  return CleanPath(Join(cwd, path));
}

base::Result<std::string> PortableDir(const Environment& e, bool& found) {
  found = false;
  ZUVI_ASSIGN_OR_RETURN(std::string exe, e.executable_path());
  ZUVI_ASSIGN_OR_RETURN(std::string canonical, EvalSymlinks(exe));
  const std::string dir = std::filesystem::path(canonical).parent_path().string();
  auto info = base::Lstat(Join(dir, kPortableMarker));
  if (!info) {
    if (info.error().Is(base::kErrNotExist)) return std::string();
    return base::Err(info.error());
  }
  if (!info->IsRegular()) return base::Err(kErrPortableMarker);
  found = true;
  return Join(dir, kPortableDataDir);
}

}  // namespace

Environment ProcessEnvironment() {
  Environment e;
  e.release_build = releaseinfo::IsRelease();
  e.explicit_profile = ExplicitProfile();
  return e;
}

base::Status ValidateProfileName(std::string_view name) {
  return ValidateProfileName(name, releaseinfo::IsRelease());
}

base::Status ValidateProfileName(std::string_view name, bool release_build) {
  if (name.empty() || name == "default") return {};
  if (!MatchesNameRule(name)) {
    return base::Err(
        kErrInvalidProfileName,
        fmt::format("invalid profile name {} (use 1-32 letters, digits, '.', '_' or '-')",
                    base::Quote(name)));
  }
  if (release_build && (name == "development" || name.starts_with("development-"))) {
    return base::Err(
        kErrReservedProfileName,
        fmt::format("profile name {} is reserved for development builds", base::Quote(name)));
  }
  return {};
}

std::string ExplicitProfile() {
  std::shared_lock lock(explicit_mu);
  return explicit_profile;
}

base::Result<std::string> ResolveDir(const Environment& e) {
  if (!e.explicit_profile.empty()) return ProfileDir(e, e.explicit_profile);
  if (const std::string home = e.env(kHomeEnv); !home.empty()) return Absolute(e, home);
  if (const std::string profile = e.env(kProfileEnv); !base::TrimSpace(profile).empty()) {
    return ProfileDir(e, base::TrimSpace(profile));
  }
  bool portable = false;
  ZUVI_ASSIGN_OR_RETURN(std::string dir, PortableDir(e, portable));
  if (portable) return dir;
  return ProfileDir(e, "default");
}

base::Result<std::string> Dir(const Environment& e) {
  ZUVI_ASSIGN_OR_RETURN(std::string dir, ResolveDir(e));
  ZUVI_RETURN_IF_ERROR(base::MkdirAll(dir, 0700));
  return EvalSymlinks(dir);
}

base::Result<std::string> Socket(const Environment& e) {
  if (e.explicit_profile.empty()) {
    if (std::string sock = e.env(kSocketEnv); !sock.empty()) return sock;
  }
  ZUVI_ASSIGN_OR_RETURN(std::string dir, Dir(e));
  return Join(dir, kSocketName);
}

base::Result<std::string> V1DataDir(const Environment& e) {
  ZUVI_RETURN_IF_ERROR(platform::UserHomeDir(e.env));
  if (const std::string local = e.env(kLocalAppDataEnv); !local.empty()) {
    return Join(local, kV1FolderName);
  }
  // Without LOCALAPPDATA (any Linux session) the previous version kept its data in the user's
  // data folder.
  auto data = platform::UserDataDir(e.env);
  if (!data || data->empty()) return base::Err(kErrNoV1DataDir);
  return Join(*data, kV1FolderName);
}

base::Result<std::string> ResolveDir() { return ResolveDir(ProcessEnvironment()); }
base::Result<std::string> Dir() { return Dir(ProcessEnvironment()); }
base::Result<std::string> Socket() { return Socket(ProcessEnvironment()); }
base::Result<std::string> V1DataDir() { return V1DataDir(ProcessEnvironment()); }

base::Result<std::string> EvalSymlinks(std::string_view path) {
  if (path.empty()) return std::string();
  auto canonical = base::Canonical(path);
  if (canonical) return std::move(*canonical);
  if (const int errnum = base::ErrnoOf(canonical.error()); errnum != 0) {
    return base::Err(base::PathError("evalsymlinks", path, errnum));
  }
  return base::Err(base::Wrap(canonical.error(), fmt::format("evalsymlinks {}", path)));
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  std::string out = std::filesystem::path(path).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

}  // namespace zuvi::localpaths
