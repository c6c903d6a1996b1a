// Launching the view roles and making them go away.
#include <algorithm>

#include "app/desktop/internal/helper/runtime.h"

namespace zuvi::helper {

namespace {

constexpr int64_t kGoneProbeMs = 50;

bool RetiresOnPreviousBuild(std::string_view role) {
  return role == "quick-panel" || role == "gui" || role == "update";
}

}  // namespace

base::Result<desktopprocess::Launched> TrayRuntime::LaunchRoleWithExit(
    const base::Context& ctx, std::string_view role, const std::vector<std::string>& env,
    const std::vector<std::string>& args) {
  base::Result<desktopprocess::Launched> first = deps_.roles.launch(ctx, role, env, args);
  if (first || !first.error().Is(desktopprocess::kErrPreviousBuild) ||
      !RetiresOnPreviousBuild(role)) {
    return first;
  }
  base::Result<bool> retired = deps_.roles.retire(ctx, role);
  if (!retired || !*retired) return first;
  return deps_.roles.launch(ctx, role, env, args);
}

base::Status TrayRuntime::CloseViews(const base::Context& ctx,
                                     const std::vector<std::string>& roles) {
  std::unique_lock<std::mutex> panel;
  if (std::find(roles.begin(), roles.end(), "quick-panel") != roles.end()) {
    panel = std::unique_lock(panel_launch_);
  }
  // A role that cannot be told leaves the others to be closed all the same: a helper on its way
  // out that stopped at the first would leave the rest running without it.
  base::Status first_failure;
  std::vector<std::string> told;
  for (const std::string& role : roles) {
    base::Status sent = deps_.roles.call(ctx, role, "quit", std::nullopt, nullptr);
    if (!sent && sent.error().Is(desktopprocess::kErrPreviousBuild)) {
      base::Result<bool> retired = deps_.roles.retire(ctx, role);
      sent = retired ? base::Status() : base::Status(base::Err(std::move(retired).error()));
    }
    if (sent || sent.error().Is(desktopprocess::kErrUnavailable)) {
      told.push_back(role);
    } else if (first_failure) {
      first_failure = std::move(sent);
    }
  }
  for (const std::string& role : told) {
    for (;;) {
      base::Result<desktopprocess::Info> probe = deps_.roles.probe(ctx, role);
      if (!probe) {
        if (probe.error().Is(desktopprocess::kErrUnavailable)) break;
        if (!probe.error().Is(desktopprocess::kErrPreviousBuild)) return base::Err(probe.error());
        ZUVI_RETURN_IF_ERROR(deps_.roles.retire(ctx, role));
        continue;
      }
      ZUVI_RETURN_IF_ERROR(ctx.SleepFor(kGoneProbeMs));
    }
  }
  return first_failure;
}

void TrayRuntime::PrewarmPanel() {
  std::unique_lock panel(panel_launch_, std::try_to_lock);
  if (!panel.owns_lock()) return;
  {
    std::lock_guard lock(mu_);
    if (!state_.ready || paused_ || IsRetiringLocked()) return;
  }
  if (DesktopMode() != "normal") return;
  (void)LaunchRoleWithExit(ctx_, "quick-panel", {}, {});
}

}  // namespace zuvi::helper
