// The application behind a clipboard owner: its record built from the owner's executable, the
// executable's desktop entry (display name and icon name), the icon found in the icon theme and
// made into a small PNG, and the process-wide cache of icons by executable.
//
// Thread safety: any thread; the icon cache has its own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard/types.h"
#include "sourceapp/sourceapp.h"

namespace zuvi::nativeboard {

inline constexpr size_t kIconCacheEntries = 128;
inline constexpr std::chrono::seconds kIconFresh{300};
inline constexpr int kIconEdge = 64;

// The folders that hold applications/ and icons/: $XDG_DATA_HOME (else ~/.local/share), then
// each of $XDG_DATA_DIRS (else /usr/local/share and /usr/share).
std::vector<std::string> DataDirs();

struct DesktopEntry {
  std::string file;  // the .desktop file
  std::string name;  // Name, unlocalised
  std::string icon;  // Icon: a theme name or an absolute path
};

// The desktop entry of the application whose executable is exe_path: one whose Exec or TryExec
// program is that executable (by path, or by file name when the program is a bare name), else one
// whose file name is the executable's file name. Entries with Hidden=true are passed over.
std::optional<DesktopEntry> FindDesktopEntry(std::string_view exe_path,
                                             const std::vector<std::string>& data_dirs);

// The PNG file for an icon name: an absolute .png path as it is, else the hicolor theme's apps
// icon of the size nearest 64 (larger preferred), else pixmaps/<name>.png. "" when none exists.
std::string FindThemeIcon(std::string_view icon, const std::vector<std::string>& data_dirs);

// The icon of the executable as a PNG of at most 64 pixels each way; none when it has no desktop
// entry, no PNG icon, or the icon does not decode or encode small enough.
std::optional<std::vector<uint8_t>> ExecutableIcon(std::string_view exe_path,
                                                   const std::vector<std::string>& data_dirs);

// Icons by key, fresh for kIconFresh (a clock that went back counts as fresh); a miss runs loader
// under the cache's lock and keeps its bytes only when sourceapp::ValidIcon accepts them, a
// failure included, so a failing executable is not retried while its entry is fresh. A full
// cache drops its earliest entry.
using IconLoader = std::function<std::optional<std::vector<uint8_t>>()>;
std::optional<std::vector<uint8_t>> CachedIcon(std::string_view key, const IconLoader& loader);

// The cache's clock (tests move it); the steady clock by default. Resets the cache.
void SetIconClockForTest(std::function<std::chrono::steady_clock::time_point()> now);

// The desktop entry's name of the executable (FindDesktopEntry); empty without one. Looked up
// again once kIconFresh has passed, like the icons.
std::string CachedEntryName(std::string_view exe_path, const std::vector<std::string>& data_dirs);

// The record of the process behind a clipboard owner: "linux", the executable's file name as the
// identifier, the desktop entry's name (else the owner's window class, else the file name),
// "clipboard_owner", the cached icon. None when the executable is unknown or the record does not
// validate.
std::optional<sourceapp::Application> ApplicationOf(const platform::clipboard::SourceApp& owner,
                                                    const std::vector<std::string>& data_dirs);

}  // namespace zuvi::nativeboard
