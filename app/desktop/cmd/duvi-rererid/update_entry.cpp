#include "app/desktop/cmd/duvi-rererid/update_entry.h"

#include "app/desktop/cmd/duvi-rererid/roles.h"
#include "app/desktop/internal/appupdates/appupdates.h"
#include "app/desktop/internal/appupdates/ownership.h"
#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/desktopui/workspaces/about/app_icon.h"
#include "app/desktop/internal/setupflow/flow.h"
#include "app/desktop/internal/updaterole/window_app.h"
#include "app/desktop/internal/updaterole/window_role.h"
#include "base/json.h"
#include "internal/desktopupdate/desktopupdate.h"
#include "internal/localpaths/localpaths.h"
#include "internal/releaseinfo/releaseinfo.h"
#include "platform/paths.h"

namespace zuvi::desktopcli {

namespace {

constexpr int64_t kOwnerMs = 3'000;

// This build's update key, for an installation that updates itself: the helper names the owner;
// an offer without a helper reads this installation's own.
std::string UpdateKey(const std::string& dir, const std::string& exe, bool offer) {
  std::string owner;
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kOwnerMs);
  std::string reply;
  base::Status asked =
      desktopprocess::Call(ctx, dir, "helper", "update-owner", std::nullopt, &reply);
  if (asked) owner = base::json::Unmarshal<std::string>(reply).value_or("");
  if (offer && (!asked || owner.empty())) owner = appupdates::Owner(ctx, exe);
  if (owner != "direct") return "";
  return std::string(appupdates::BuildUpdateKey());
}

}  // namespace

base::Status RunUpdateRole(config::Manager& manager, const std::string& dir) {
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<setupflow::Flow> flow, setupflow::Flow::Open(dir));
  if (flow->Required()) return base::Err("desktop setup is required");
  updaterole::WindowRoleOptions o;
  o.offer = BackgroundFlag();
  const config::Config cfg = manager.Current();
  o.mode = cfg.desktop.mode;
  updaterole::Options& u = o.update;
  u.dir = dir;
  ZUVI_ASSIGN_OR_RETURN(u.socket, localpaths::Socket());
  ZUVI_ASSIGN_OR_RETURN(std::string exe, platform::ExecutablePath());
  exe = base::Canonical(exe).value_or(exe);
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos || slash == 0) return base::Err("invalid executable path");
  u.install_dir = exe.substr(0, slash);
  u.program = exe.substr(slash + 1);
  u.key = UpdateKey(dir, exe, o.offer);
  u.current_version =
      std::string(releaseinfo::Version()) + "-build." + std::string(releaseinfo::BuildNumber());
  u.target = std::string(desktopupdate::kThisTarget);
  updaterole::SdlWindowSettings window;
  window.color_mode = cfg.desktop.color_mode;
  window.language = cfg.desktop.language;
  window.system_frame = cfg.desktop.system_window_frame;
  window.icon = desktopui::about::AppIcon();
  return updaterole::RunWindowRole(o, [&window] { return updaterole::OpenSdlWindowApp(window); });
}

}  // namespace zuvi::desktopcli
