#include "app/desktop/internal/updaterole/role_services.h"

#include <iostream>

namespace zuvi::updaterole {

namespace {

constexpr int64_t kHoldMs = 25'000;
constexpr int64_t kResumeMs = 25'000;
constexpr int64_t kHelperGoneMs = 50;

}  // namespace

RoleServices::RoleServices(const Options& options, std::string mode)
    : o_(options), mode_(std::move(mode)), installer_(options) {}

bool RoleServices::AutomaticDownloads(const base::Context& ctx) {
  api::Reply<api::DesktopUpdateStatus> st = installer_.client().DesktopUpdateStatus(ctx);
  return st && st->auto_download_update;
}

base::Result<std::optional<Selection>> RoleServices::Check(const base::Context& ctx, bool cached) {
  ZUVI_ASSIGN_OR_RETURN(Selection sel, installer_.Select(ctx, cached));
  if (!installer_.Newer(sel.update)) return std::optional<Selection>();
  return std::optional<Selection>(std::move(sel));
}

base::Status RoleServices::Install(const base::Context& ctx, const Selection& update,
                                   const PrepareFn& confirm) {
  desktopprocess::Unlock hold;
  bool restore_tray = false;
  base::Status st = installer_.Install(ctx, update, [&](const base::Context& c) -> base::Status {
    ZUVI_RETURN_IF_ERROR(confirm(c));
    return PrepareInstall(c, &hold, &restore_tray);
  });
  if (hold) std::exchange(hold, nullptr)();
  if (!st && restore_tray) {
    auto [c, cancel] = base::WithTimeout(base::Context::Background(), kResumeMs);
    if (base::Status back = installer_.StartHelper(c); !back) {
      LogFailure("start the helper again", back.error());
    }
  }
  return st;
}

base::Status RoleServices::PrepareInstall(const base::Context& ctx, desktopprocess::Unlock* hold,
                                          bool* restore_tray) {
  if (*hold) return base::Err("update installation is already prepared");
  {
    auto [c, cancel] = base::WithTimeout(ctx, kHoldMs);
    ZUVI_ASSIGN_OR_RETURN(*hold, desktopprocess::HoldUpdateInstallation(c, o_.dir));
  }
  auto [c, cancel] = base::WithTimeout(ctx, o_.prepare_ms);
  ZUVI_RETURN_IF_ERROR(installer_.PrepareHelper(c, restore_tray));
  if (!*restore_tray) return {};
  // The helper exits once it has answered: the installation goes on when it is gone.
  for (;;) {
    base::Result<desktopprocess::Info> alive = desktopprocess::Probe(c, o_.dir, "helper");
    if (!alive && alive.error().Is(desktopprocess::kErrUnavailable)) return {};
    if (!alive && c.Done()) return base::Err(alive.error());
    auto [pause, resume] = base::WithTimeout(c, kHelperGoneMs);
    base::Event never;
    (void)never.Wait(pause);
    ZUVI_RETURN_IF_ERROR(c.Err());
  }
}

base::Status RoleServices::SkipVersion(const base::Context& ctx, const std::string& version) {
  api::Reply<api::DesktopUpdateStatus> st =
      installer_.client().SetDesktopUpdatePreferences(ctx, std::nullopt, std::nullopt, version);
  if (!st) return base::Err(st.error());
  return {};
}

base::Result<bool> RoleServices::SetAutomaticDownloads(const base::Context& ctx, bool on) {
  api::Reply<api::DesktopUpdateStatus> st =
      installer_.client().SetDesktopUpdatePreferences(ctx, std::nullopt, on, "");
  if (!st) return base::Err(st.error());
  return st->auto_download_update;
}

base::Status RoleServices::Relaunch() { return installer_.Relaunch({"--mode", mode_}); }

void RoleServices::RequestRaise(const base::Context& ctx, uint64_t handle) {
  base::Status st = desktopprocess::Call(ctx, o_.dir, "gui", "raise-update-window",
                                         std::to_string(handle), nullptr);
  if (!st && !st.error().Is(desktopprocess::kErrUnavailable) && !ctx.Done()) {
    LogFailure("raise the update window", st.error());
  }
}

void RoleServices::LogFailure(std::string_view what, const base::Error& err) {
  std::cerr << "update: host.failed code=unavailable: " << what << ": " << err.message() << "\n";
}

}  // namespace zuvi::updaterole
