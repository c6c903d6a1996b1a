// The helper's side of desktop updates: the update ownership behind its hooks, opening the
// update role, and getting out of the installer's way (the views closed, the owned service
// stopped, the helper retiring; a failed or undelivered preparation is undone).
#include "app/desktop/internal/appupdates/ownership.h"
#include "app/desktop/internal/helper/runtime.h"

namespace zuvi::helper {

namespace {

constexpr int64_t kRestoreMs = 10'000;
constexpr int64_t kUpdateRoleRetryMs = 50;

appupdates::OwnershipStatus ToOwnership(const UpdateStatus& s) {
  return {s.supported, s.owner, s.auto_check_update, s.auto_download_update, s.available_version};
}

UpdateStatus FromOwnership(const appupdates::OwnershipStatus& s) {
  return {s.supported, s.owner, s.auto_check_update, s.auto_download_update, s.available_version};
}

}  // namespace

void TrayRuntime::UseUpdateOwnership(appupdates::Ownership& updates) {
  // The recorded status takes owner and support from the probe and keeps the service's fields.
  auto record = [this](const appupdates::OwnershipStatus& s) {
    UpdateStatus cur = CurrentUpdater();
    cur.owner = s.owner;
    cur.supported = s.supported;
    SetUpdateStatus(cur);
    return cur;
  };
  resolve_updates = [&updates, record](const base::Context& c) -> base::Result<UpdateStatus> {
    auto [status, err] = updates.ResolveUpdateOwner(c);
    UpdateStatus cur = record(status);
    if (!err) return base::Err(err.error());
    return cur;
  };
  // After a check the service knows what it found: the answer carries its fields read afresh.
  check_updates = [this, &updates, record](const base::Context& c) -> base::Result<UpdateStatus> {
    auto [status, err] = updates.CheckForUpdates(c);
    UpdateStatus cur = record(status);
    if (!err) return base::Err(err.error());
    if (!cur.supported) return cur;
    cur = FromOwnership(updates.Refresh(ToOwnership(cur)));
    SetUpdateStatus(cur);
    return cur;
  };
  update_prefs = [this, &updates](const UpdatePrefsRequest& req) {
    return FromOwnership(updates.UpdatePrefs(ToOwnership(CurrentUpdater()), req.auto_check_update,
                                             req.auto_download_update));
  };
  register_updates = [&updates, record](const base::Context& c) {
    updates.RegisterRuntimeUpdates(c);
    record(updates.Current());
  };
}

base::Status TrayRuntime::OpenUpdateWindow(const base::Context& ctx) {
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(desktopprocess::Launched role, LaunchRoleWithExit(ctx, "update", {}, {}));
    if (deps_.allow_foreground && role.info.pid > 0) deps_.allow_foreground(role.info.pid);
    base::Status sent = deps_.roles.call(ctx, "update", "check", std::nullopt, nullptr);
    if (sent || !sent.error().Is(desktopprocess::kErrUnavailable)) return sent;
    ZUVI_RETURN_IF_ERROR(ctx.SleepFor(kUpdateRoleRetryMs));
  }
}

void TrayRuntime::SetUpdateStatus(UpdateStatus s) {
  std::lock_guard lock(mu_);
  state_.updates = std::move(s);
}

base::Status TrayRuntime::PrepareUpdate(const base::Context& ctx) {
  std::lock_guard opening(opening_);
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  if (IsRetiring()) return base::Err(desktopprocess::kErrUnavailable);
  if (PauseAdmission()) return base::Err(kErrPaused);  // already paused: it stays so
  if (shortcut) (void)shortcut(false);
  base::Status st = CloseViews(ctx, {"quick-panel", "gui"});
  if (st) st = ctx.Err();
  if (st) st = StopRuntime(false, [](OwnedService& s) { return s.Stop(); });
  if (!st) {
    RestoreUpdateRuntime();
    return st;
  }
  std::lock_guard lock(mu_);
  retiring_ = true;
  return {};
}

void TrayRuntime::RecoverUpdatePreparation() {
  std::lock_guard opening(opening_);
  {
    std::lock_guard lock(mu_);
    retiring_ = false;
  }
  RestoreUpdateRuntime();
}

void TrayRuntime::RestoreUpdateRuntime() {
  {
    std::lock_guard lock(mu_);
    paused_ = false;
  }
  auto [ctx, cancel] = base::WithTimeout(ctx_, kRestoreMs);
  (void)StartMeasured(ctx, "");  // a failure is left to later starts
  if (shortcut && !ctx.Done()) SetShortcutStatus(shortcut(false));
}

}  // namespace zuvi::helper
