// Who updates this installation, and the installation of a verified update archive over the
// program's own directory (with the previous directory kept for a restore).
//
//   std::string owner = appupdates::Owner(ctx, exe);          // "direct", "Snap", ...
//   appupdates::InstallRequest req{...};
//   base::Status st = appupdates::Install(ctx, *archive, req); // archive from desktopupdate
//   ...
//   base::Status back = appupdates::Restore(req.install_dir);
//
// Nothing from an archive is run or put in place before the archive's size, digest, signature
// and release identity have been checked against the selection.
//
// Thread safety: the functions may be called from any thread; two installations into one
// directory at once are the caller's to prevent (the installation lock).
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "internal/desktopupdate/desktopupdate.h"

namespace zuvi::appupdates {

inline const base::ErrorKind kErrNotNewer{"update is not newer than the installed version"};
inline const base::ErrorKind kErrUnsafeEntry{"update archive holds an unsafe entry"};
inline const base::ErrorKind kErrNoPrevious{"no previous installation to restore"};
inline const base::ErrorKind kErrInstall{"could not install update"};
inline const base::ErrorKind kErrNotReleaseDir{
    "the program's directory is not an installed release (no release-identity.json)"};

// The owner of the installation whose executable is at executable_path: "Snap", "Flatpak",
// "AppImage" (from the environment), the trimmed text of an update-owner file beside the
// executable (unless empty or "direct"), "portable archive", "Scoop", else "direct". ctx is unused.
std::string Owner(const base::Context& ctx, std::string_view executable_path);

struct InstallRequest {
  std::string install_dir;           // the program's own directory
  std::string current_version;       // "<version>-build.<build>" of the running program
  std::string version;               // "<version>-build.<build>" of the update
  std::string target;                // this installation's target ("linux-amd64")
  std::string key;                   // the release-signing public key
  desktopupdate::Artifact artifact;  // size, SHA-256 and signature of the selection
};

// The directory kept beside install_dir for Restore.
std::string PreviousDir(std::string_view install_dir);

// Checks the archive again (newer version, size, digest, signature, release identity), unpacks it
// into a staged copy beside install_dir and swaps it in by renaming; the old directory becomes
// PreviousDir. On any failure install_dir is as it was and no staged copy is left. install_dir
// must hold a release-identity.json of its own: a directory the program was merely copied into is
// never swapped.
base::Status Install(const base::Context& ctx, desktopupdate::ArchiveFile& archive,
                     const InstallRequest& request);

// Puts PreviousDir back in place of install_dir.
base::Status Restore(std::string_view install_dir);

}  // namespace zuvi::appupdates
