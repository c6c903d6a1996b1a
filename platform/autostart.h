// Opening a program at login: an XDG autostart entry (a .desktop file in the user's autostart
// folder, $XDG_CONFIG_HOME/autostart).
//
// The entry's command line carries kLoginMarker as its last argument, so that the program can tell
// a start at login from any other start (and drops the marker before parsing its arguments).
//
// Thread safety: every function may be called from any thread; two writers of one entry race as
// any two writers of one file do (each write is atomic).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/paths.h"

namespace zuvi::platform {

inline constexpr std::string_view kLoginMarker = "--opened-at-login";

struct AutostartEntry {
  std::string path;               // the .desktop file
  std::string name;               // Name= of the entry
  std::vector<std::string> argv;  // the program and its arguments (the marker is added)
};

// The autostart file of entry id ("<id>.desktop") in the user's autostart folder.
base::Result<std::string> AutostartPath(std::string_view id, const EnvLookup& env = ProcessEnv());

// Whether the entry at path opens at login: it exists and is neither hidden nor switched off.
base::Result<bool> AutostartEnabled(const std::string& path);

// Writes (enabled) or removes (disabled) the entry. A missing entry is already disabled.
base::Status SetAutostart(const AutostartEntry& entry, bool enabled);

// The Exec= value for argv, quoted by the desktop-entry rules.
std::string AutostartExecLine(const std::vector<std::string>& argv);

// argv without the login marker, and whether it was there.
bool StripLoginMarker(std::vector<std::string>& args);

}  // namespace zuvi::platform
