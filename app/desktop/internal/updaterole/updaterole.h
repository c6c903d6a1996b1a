// The `update` role: it checks the service for a newer desktop build and installs it over the
// program's own directory.
//
//   updaterole::Options o{...};            // profile, socket, key, version, install directory
//   base::Status st = updaterole::Run(o);  // serves the role until it quits
//
// Commands: "check" asks the service to look now and answers the update found (an `UpdateCheck`,
// with an empty version when the installed build is the newest); "install" refuses a build that is
// not newer than the installed one, else takes the installation lock (refusing while another
// installer holds it), answers, then asks the helper to get out of the way, verifies and installs
// the archive, starts the new program and quits. When the installation fails, or the new program
// does not start, the previous directory is put back and the helper is started again in the
// background. "status" and "quit" as every view role.
//
// Thread safety: Run blocks its caller; the role's handlers run on the pipe's connection threads
// and one installation runs at a time.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace zuvi::updaterole {

inline const base::ErrorKind kErrUnsupported{"unsupported operation"};
inline const base::ErrorKind kErrUpdatesDisabled{"updates are not enabled for this build"};

struct Options {
  std::string dir;                 // the profile's state directory
  std::string socket;              // the service socket
  std::string key;                 // the update-manifest key the build trusts; empty: no installs
  std::string current_version;     // "<version>-build.<build>" of the running program
  std::string target;              // "linux-amd64", ...
  std::string install_dir;         // the program's own directory (resolved)
  std::string program;             // the launcher's file name inside install_dir
  std::string temp_dir;            // the parent of staging folders; empty: TMPDIR, else /tmp
  std::string status_json = "{}";  // the answer to "status"
  int64_t prepare_ms = 29'000;     // the helper's preparation
  int64_t restart_ms = 60'000;     // the new program's (or the old helper's) start
};

// What "check" answers.
struct UpdateCheck {
  std::string version;  // "<version>-build.<build>" of the update found; empty: none is newer
  std::string notes;
};

// Serves the role until "quit", or until an installation attempt has ended. An already-running
// owner of the role is not an error: this process then has nothing to do.
base::Status Run(const Options& options);

}  // namespace zuvi::updaterole
