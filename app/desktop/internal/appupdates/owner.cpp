// The owner of an installation: the packaging environment, a marker file beside the executable,
// or the program itself.
#include <cctype>

#include "app/desktop/internal/appupdates/appupdates.h"
#include "base/fs.h"
#include "platform/paths.h"

namespace zuvi::appupdates {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string DirOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace

std::string Owner(const base::Context& /*ctx*/, std::string_view executable_path) {
  base::Result<std::string> resolved = base::Canonical(executable_path);
  const std::string dir = DirOf(resolved ? *resolved : std::string(executable_path));
  if (!platform::GetEnv("SNAP").empty()) return "Snap";
  if (!platform::GetEnv("FLATPAK_ID").empty()) return "Flatpak";
  if (!platform::GetEnv("APPIMAGE").empty()) return "AppImage";
  if (base::Result<std::string> text = base::ReadFile(dir + "/update-owner", 4096)) {
    std::string_view owner = Trim(*text);
    if (!owner.empty() && owner != "direct") return std::string(owner);
  }
  if (base::Stat(dir + "/portable.dat")) return "portable archive";
  if (base::Stat(dir + "/install.json")) return "Scoop";
  return "direct";
}

}  // namespace zuvi::appupdates
