// The update window's services over the real service API, the installation lock, the helper
// and the gui role.
//
// Thread safety: every method may run on any worker thread; Install runs one at a time.
#pragma once

#include <string>

#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/updaterole/installer.h"
#include "app/desktop/internal/updaterole/window_controller.h"

namespace zuvi::updaterole {

class RoleServices final : public UpdateServices {
 public:
  // options must outlive the services; mode is the configured `desktop.mode` the new version
  // starts in.
  RoleServices(const Options& options, std::string mode);

  bool AutomaticDownloads(const base::Context& ctx) override;
  base::Result<std::optional<Selection>> Check(const base::Context& ctx, bool cached) override;
  base::Status Install(const base::Context& ctx, const Selection& update,
                       const PrepareFn& confirm) override;
  base::Status SkipVersion(const base::Context& ctx, const std::string& version) override;
  base::Result<bool> SetAutomaticDownloads(const base::Context& ctx, bool on) override;
  base::Status Relaunch() override;
  void RequestRaise(const base::Context& ctx, uint64_t handle) override;
  void LogFailure(std::string_view what, const base::Error& err) override;

 private:
  // Takes the installation hold and steps the helper aside; *hold and *restore_tray tell what
  // to undo.
  base::Status PrepareInstall(const base::Context& ctx, desktopprocess::Unlock* hold,
                              bool* restore_tray);

  const Options& o_;
  std::string mode_;
  Installer installer_;
};

}  // namespace zuvi::updaterole
