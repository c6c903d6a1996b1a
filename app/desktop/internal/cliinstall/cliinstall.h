// The command-line tool installer: puts the commands `zuvi` and `zarnpad` on the user's command
// search path without copying the tools. In the per-user bin directory (~/.local/bin) it creates
// a link `.duvi-rererid` to the application directory and one small launcher script per command
// that runs the bundled `zuvi` through that link; it records what it created, with each file's
// identity, in `.zuvi-cli-install`, and when the bin directory is not on PATH it adds a marked
// block to the shell profile (~/.profile), noted by the marker `.zuvi-cli-path`. It never touches
// a file it did not create, refuses while another `zuvi` or `zarnpad` is reachable on PATH, and
// undoes a half-done installation. Installs and removals are serialised by `.zuvi-cli.lock`.
//
// Thread safety: an Installer is immutable; its actions may run from any thread, and concurrent
// actions (in this or other processes) wait for each other on the lock file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "platform/paths.h"

namespace zuvi::cliinstall {

// The kinds of Problem. Their messages are shown as they are.
inline const base::ErrorKind kErrExistingCommand{"existing CLI command"};
inline const base::ErrorKind kErrBundleUnavailable{"bundled CLI pair unavailable"};
// Never raised on this platform; the settings page still recognises it.
inline const base::ErrorKind kErrPackagePrivate{"package cannot expose its private CLI"};

// The detail of a conflict: the error's message is the kind's alone, Is(kind) holds, and Detail is
// the path of the conflicting file or directory, for the caller to show.
struct Problem final : base::ErrorDetail {
  Problem(const base::ErrorKind& k, std::string d) : kind(&k), Detail(std::move(d)) {}
  const base::ErrorKind* kind;
  std::string Detail;
};
base::Error MakeProblem(const base::ErrorKind& kind, std::string detail);
// The Problem along err's chain, or nullptr.
const Problem* ProblemOf(const base::Error& err);

// The result of every action.
struct Status {
  std::string Bin;         // the bin directory; empty only when it cannot be determined
  bool Installed = false;  // a record of this installation exists
  // Every command entry is in place and recorded, and (for a read) the bin directory is on PATH.
  bool Complete = false;
  friend bool operator==(const Status&, const Status&) = default;
};

struct Outcome {
  Status status;
  std::optional<base::Error> error;
};

// Names of the files the installer keeps in the bin directory.
inline constexpr std::string_view kRecordName = ".zuvi-cli-install";
inline constexpr std::string_view kPathMarkerName = ".zuvi-cli-path";
inline constexpr std::string_view kLockName = ".zuvi-cli.lock";
inline constexpr std::string_view kTempPrefix = ".zuvi-cli-";
inline constexpr std::string_view kLinkName = ".duvi-rererid";
// The bundled tools beside the desktop executable.
inline constexpr std::string_view kToolName = "zuvi";
inline constexpr std::string_view kServiceName = "vazez";

// The launcher script both commands get: it runs the bundled tool through the link beside it.
std::string_view LauncherScript();

class Installer {
 public:
  // executable: the path of the running desktop executable. env gives HOME (the bin directory is
  // $HOME/.local/bin and the profile $HOME/.profile) and PATH (the search path scanned for other
  // commands and checked for the bin directory).
  explicit Installer(std::string executable, platform::EnvLookup env = platform::ProcessEnv());

  // change off: report the state. change on: install, or with remove on, remove.
  Outcome Run(bool change, bool remove) const;

  // The three actions the command-line tools settings page offers. Each returns the context's
  // error when it has already ended; otherwise it runs to the end.
  Outcome Read(const base::Context& ctx) const;
  Outcome Install(const base::Context& ctx) const;
  Outcome Remove(const base::Context& ctx) const;

 private:
  std::string executable_;
  platform::EnvLookup env_;
};

}  // namespace zuvi::cliinstall
