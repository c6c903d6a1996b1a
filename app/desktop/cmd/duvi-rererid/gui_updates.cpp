#include "app/desktop/cmd/duvi-rererid/gui_updates.h"

#include "app/desktop/internal/desktopprocess/desktopprocess.h"

namespace zuvi::desktopcli {

namespace {

// The update role of this build: one of a replaced build is ended once and started again.
base::Status LaunchUpdateRole(const base::Context& ctx, const std::string& dir,
                              const std::string& socket) {
  base::Result<desktopprocess::Info> first = desktopprocess::Launch(ctx, dir, socket, "update", {});
  if (first) return {};
  if (!first.error().Is(desktopprocess::kErrPreviousBuild)) return base::Err(first.error());
  base::Result<bool> retired = desktopprocess::RetireStale(ctx, dir, "update");
  if (!retired || !*retired) return base::Err(first.error());
  base::Result<desktopprocess::Info> again = desktopprocess::Launch(ctx, dir, socket, "update", {});
  if (!again) return base::Err(again.error());
  return {};
}

}  // namespace

void RunUpdateCheck(const base::Context& runtime, const UpdateCheck& check,
                    const UpdateCheckDone& done) {
  auto [ctx, cancel] = base::WithTimeout(runtime, kHostRequestMs);
  helper::UpdateStatus status;
  base::Status err;
  base::Result<helper::UpdateStatus> resolved =
      check.record->RequestUpdates(ctx, "resolve-update-owner", std::nullopt);
  if (!resolved) {
    err = base::Err(resolved.error());
  } else {
    status = *resolved;
    if (status.supported && check.open_update_window) err = check.open_update_window(ctx);
  }
  cancel();
  check.run_on_ui([&] {
    if (runtime.Done()) return;
    check.record->RecordUpdateOwner(status);
    if (done) done(status.owner, status.supported, err);
    check.record->Redraw();
  });
}

base::Status OpenDesktopUpdate(const base::Context& ctx, const std::string& dir,
                               const std::string& socket) {
  // The role's window takes the foreground on its own here: the desktop needs no permission.
  for (;;) {
    ZUVI_RETURN_IF_ERROR(LaunchUpdateRole(ctx, dir, socket));
    base::Status sent = desktopprocess::Call(ctx, dir, "update", "check", std::nullopt, nullptr);
    if (sent || !sent.error().Is(desktopprocess::kErrUnavailable)) return sent;
    ZUVI_RETURN_IF_ERROR(ctx.SleepFor(kUpdateRoleRetryMs));
  }
}

}  // namespace zuvi::desktopcli
