#include "app/service/internal/daemon/lan_landing.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "app/service/internal/daemon/folder_source.h"
#include "base/fs.h"
#include "base/rooted_dir.h"

namespace zuvi::daemon {
namespace {

bool PlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::string Absolute(std::string_view path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(path), ec);
  return ec ? std::string(path) : abs.lexically_normal().string();
}

// The published entry a landing reference names: its name, and whether it is a folder; none when
// ref is no landing reference, or names no folder or regular file directly in dir.
struct Landed {
  std::string name;
  bool is_directory = false;
};
std::optional<Landed> LandedOfRef(std::string_view dir, std::string_view ref) {
  if (!ref.starts_with(kLanLandingRefPrefix)) return std::nullopt;
  std::string name(ref.substr(kLanLandingRefPrefix.size()));
  if (!PlainName(name)) return std::nullopt;
  base::Result<base::RootedDir> root = base::RootedDir::Open(dir);
  if (!root) return std::nullopt;
  base::Result<base::FileInfo> info = root->LstatBeneath(name);
  if (!info || !(info->IsDir() || info->IsRegular())) return std::nullopt;
  return Landed{std::move(name), info->IsDir()};
}

}  // namespace

std::string LanLandingDir(std::string_view state_dir) {
  return (std::filesystem::path(Absolute(state_dir)) / kLanLandingDirName).string();
}

std::shared_ptr<engine::PersistentFileSource> LanLandingSource(std::string dir, std::string name,
                                                               bool is_directory) {
  if (!PlainName(name)) return nullptr;
  std::string prefix(kLanLandingRefPrefix);
  if (is_directory) return RootedFolderSource(std::move(dir), std::move(name), std::move(prefix));
  return RootedFileSource(std::move(dir), std::move(name), std::move(prefix));
}

std::optional<std::string> LanLandingPathOfRef(std::string_view dir, std::string_view ref) {
  std::optional<Landed> landed = LandedOfRef(dir, ref);
  if (!landed) return std::nullopt;
  // The folder itself, never a link to somewhere else, as the destination requires.
  base::Result<base::FileInfo> info = base::Lstat(dir);
  if (!info || !info->IsDir()) return std::nullopt;
  base::Result<std::string> real = base::Canonical(dir);
  if (!real) return std::nullopt;
  return (std::filesystem::path(*real) / landed->name).string();
}

void WireLanLanding(std::string_view state_dir, engine::Options& eo) {
  const std::string dir = LanLandingDir(state_dir);
  eo.lan_direct_destination = [dir]() -> base::Result<engine::LanDirectDestination> {
    ZUVI_RETURN_IF_ERROR(base::EnsurePrivateDir(dir));
    // The folder itself, never a link to somewhere else.
    ZUVI_ASSIGN_OR_RETURN(base::FileInfo info, base::Lstat(dir));
    if (!info.IsDir()) return base::Err(fmt::format("{} is not a folder", dir));
    engine::LanDirectDestination d;
    d.directory = dir;
    d.identity = info;
    d.adopt =
        [dir](const std::string& path,
              bool is_directory) -> base::Result<std::shared_ptr<engine::PersistentFileSource>> {
      const std::filesystem::path p(path);
      std::shared_ptr<engine::PersistentFileSource> src;
      if (p.parent_path() == std::filesystem::path(dir)) {
        src = LanLandingSource(dir, p.filename().string(), is_directory);
      }
      if (!src) return base::Err(fmt::format("{} is not in the landing folder", path));
      return src;
    };
    return d;
  };
  eo.resolve_file_ref = [dir](std::string_view ref) -> std::shared_ptr<engine::FileSource> {
    std::optional<Landed> landed = LandedOfRef(dir, ref);
    if (!landed) return nullptr;
    return LanLandingSource(dir, std::move(landed->name), landed->is_directory);
  };
}

}  // namespace zuvi::daemon
