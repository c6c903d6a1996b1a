// Getting out of the installer's way: the helper closes the views, stops the service it owns
// and retires; a failed or undelivered preparation is undone.
#include "app/desktop/internal/helper/runtime.h"

namespace zuvi::helper {

namespace {

constexpr int64_t kRestoreMs = 10'000;

}  // namespace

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
