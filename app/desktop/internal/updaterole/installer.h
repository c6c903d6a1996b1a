// The steps of finding, verifying and installing a desktop update, shared by the update role's
// command handler and its window: selecting the service's update, installing a selection over
// the program's directory, stepping the helper aside and bringing it back, starting the new
// program.
//
// Thread safety: an Installer may be used from several threads at once; each Selection belongs
// to the thread that uses it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop/internal/updaterole/updaterole.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/desktopupdate/desktopupdate.h"
#include "internal/localapi/localapi.h"

namespace zuvi::updaterole {

// The service's choice of update, with the source that chose it (which alone can open its
// archive).
struct Selection {
  desktopupdate::UpdateManifest update;
  std::shared_ptr<desktopupdate::DaemonSource> source;
};

// Runs once the archive is open and verified, before anything is installed; its error stops the
// installation.
using PrepareFn = std::function<base::Status(const base::Context&)>;

class Installer {
 public:
  // options must outlive the installer.
  explicit Installer(const Options& options);

  const api::Client& client() const { return client_; }
  // Whether this build can take updates: it has a key to verify them with and a numbered version
  // to compare them with (a development build's "dev" has none, and the service refuses to look
  // for one).
  bool Enabled() const;

  // The service's update: asked to look now, or (cached) its pending result. Fails with
  // kErrUpdatesDisabled without a key.
  base::Result<Selection> Select(const base::Context& ctx, bool cached) const;
  // Whether the selection is newer than the installed build (the service also answers the
  // installed build itself).
  bool Newer(const desktopupdate::UpdateManifest& update) const;

  // Opens the selection's archive, runs prepare and installs it over the program's directory.
  base::Status Install(const base::Context& ctx, const Selection& sel,
                       const PrepareFn& prepare) const;
  // Asks the helper to step aside (it closes the view roles and the service, then exits). No
  // helper running: the view roles are asked to quit directly. Sets *stepped_aside when the
  // helper agreed.
  base::Status PrepareHelper(const base::Context& ctx, bool* stepped_aside) const;
  // Starts the helper again in the background after an installation that did not happen.
  base::Status StartHelper(const base::Context& ctx) const;
  // Starts the installed program with args and waits for it to exit cleanly.
  base::Status StartNewProgram(const base::Context& ctx, std::vector<std::string> args) const;
  // Starts the installed program with args and leaves it running.
  base::Status Relaunch(std::vector<std::string> args) const;

 private:
  const Options& o_;
  api::Client client_;
};

}  // namespace zuvi::updaterole
