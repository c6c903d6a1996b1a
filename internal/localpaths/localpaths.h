// Where the current profile keeps its data, where the local service's socket lies, where the
// previous major version kept its data, and the canonical final form of a path.
//
// Every answer is computed anew from the environment and the file system on each call, so a
// changed environment variable takes effect on the next call. The functions taking a Environment
// let tests supply their own environment, executable path and build kind; the others use the
// process's.
//
// Thread safety: any function may be called from any thread (the process environment must not be
// modified concurrently, as for getenv itself).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/paths.h"

namespace zuvi::localpaths {

inline constexpr std::string_view kHomeEnv = "ZUVI_HOME";
inline constexpr std::string_view kProfileEnv = "ZUVI_PROFILE";
inline constexpr std::string_view kSocketEnv = "ZUVI_SOCK";
inline constexpr std::string_view kLocalAppDataEnv = "LOCALAPPDATA";
inline constexpr std::string_view kPortableMarker = "portable.dat";
inline constexpr std::string_view kPortableDataDir = "data";
inline constexpr std::string_view kSocketName = "zuvi.sock";
inline constexpr std::string_view kV1FolderName = "app.riraderidide.desktop";

inline const base::ErrorKind kErrInvalidProfileName{"invalid profile name"};
inline const base::ErrorKind kErrReservedProfileName{
    "profile name is reserved for development builds"};
inline const base::ErrorKind kErrPortableMarker{"portable.dat must be a regular file"};
inline const base::ErrorKind kErrNoV1DataDir{"cannot locate v1 data directory"};

// What the resolution reads from the world.
struct Environment {
  platform::EnvLookup env = platform::ProcessEnv();
  // The running executable's path (need not be canonical).
  std::function<base::Result<std::string>()> executable_path = platform::ExecutablePath;
  // The current working directory, against which relative paths are made absolute.
  std::function<base::Result<std::string>()> working_dir;
  // A release build refuses the development profile names and uses the folder "zuvi".
  bool release_build = true;
  // The explicit profile (takes precedence over every variable); the process's stays empty.
  std::string explicit_profile;
};

// The process's environment, build kind and explicit profile.
Environment ProcessEnvironment();

// "" and "default" are the default profile; otherwise 1 to 32 ASCII letters, digits, ".", "_" or
// "-", beginning with a letter or digit, without "..". A release build refuses "development" and
// names beginning "development-".
base::Status ValidateProfileName(std::string_view name);
base::Status ValidateProfileName(std::string_view name, bool release_build);

// The explicit profile of this process (never assigned here, so empty).
std::string ExplicitProfile();

// The profile directory without creating it.
base::Result<std::string> ResolveDir();
base::Result<std::string> ResolveDir(const Environment& e);
// The profile directory, created (0700) and in canonical form.
base::Result<std::string> Dir();
base::Result<std::string> Dir(const Environment& e);
// ZUVI_SOCK verbatim (nothing created), else zuvi.sock inside Dir().
base::Result<std::string> Socket();
base::Result<std::string> Socket(const Environment& e);
// The previous major version's data folder (not tested for existence): inside LOCALAPPDATA when
// set, else inside the user's data folder ($XDG_DATA_HOME, default ~/.local/share).
base::Result<std::string> V1DataDir();
base::Result<std::string> V1DataDir(const Environment& e);

// The canonical final path of an existing file or directory; "" for "". Fails with
// "evalsymlinks <path>: <cause>".
base::Result<std::string> EvalSymlinks(std::string_view path);

// The drive-letter or plain UNC form of a Windows final path ("\\?\C:\x" -> "C:\x",
// "\\?\UNC\srv\share" -> "\\srv\share", a lower-case drive letter upper-cased); none for other
// extended paths (volume GUID and device paths).
std::optional<std::string> NormalizeWindowsFinalPath(std::string_view path);

// Lexical cleaning: repeated separators collapsed, "." and ".." resolved, no trailing separator
// except at the root.
std::string CleanPath(std::string_view path);

}  // namespace zuvi::localpaths
