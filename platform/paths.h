// The user's folders (XDG base directories) and the running executable's path.
//
// Each folder function reads the environment through an EnvLookup so that tests pass their own
// values instead of changing the process environment.
//
// Thread safety: every function may be called from any thread (the process environment must not
// be modified concurrently, as for getenv itself).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zuvi::platform {

// Reads one environment variable; an unset variable reads as empty.
using EnvLookup = std::function<std::string(std::string_view name)>;

// The process environment.
std::string GetEnv(std::string_view name);
const EnvLookup& ProcessEnv();

// $HOME when set.
base::Result<std::string> UserHomeDir(const EnvLookup& env = ProcessEnv());
// $XDG_CONFIG_HOME when absolute, else $HOME/.config; an error when neither is usable.
base::Result<std::string> UserConfigDir(const EnvLookup& env = ProcessEnv());
// $XDG_DATA_HOME when absolute, else $HOME/.local/share.
base::Result<std::string> UserDataDir(const EnvLookup& env = ProcessEnv());
// $XDG_STATE_HOME when absolute, else $HOME/.local/state.
base::Result<std::string> UserStateDir(const EnvLookup& env = ProcessEnv());
// $XDG_CACHE_HOME when absolute, else $HOME/.cache.
base::Result<std::string> UserCacheDir(const EnvLookup& env = ProcessEnv());
// The user's download folder: $XDG_DOWNLOAD_DIR when absolute, else the XDG_DOWNLOAD_DIR line
// of user-dirs.dirs in the configuration folder ("$HOME/..." or an absolute path), else
// $HOME/Downloads.
base::Result<std::string> UserDownloadDir(const EnvLookup& env = ProcessEnv());
// $XDG_RUNTIME_DIR when absolute; there is no safe default, so an error otherwise.
base::Result<std::string> RuntimeDir(const EnvLookup& env = ProcessEnv());

// The absolute, link-free path of the running executable.
base::Result<std::string> ExecutablePath();

// The first executable file named name in a directory of PATH (relative entries skipped); empty
// when there is none.
std::string FindOnPath(std::string_view name);

}  // namespace zuvi::platform
