#include "app/desktop/cmd/duvi-rererid/gui_record.h"

#include <utility>

#include "base/json.h"

namespace zuvi::desktopcli {

namespace {

HostStatus MirrorOf(const helper::RoleStatus& s) {
  return HostStatus{
      .login_enabled = s.login_enabled,
      .login_error = s.login_error,
      .clipboard_unavailable = s.clipboard_unavailable,
      .shortcut = s.shortcut,
      .updates = s.updates,
  };
}

}  // namespace

HostStatus GuiRecord::Status() const {
  std::lock_guard lock(mu_);
  return status_;
}

base::Result<helper::RoleStatus> GuiRecord::RequestStatus(const base::Context& ctx) {
  auto [c, cancel] = base::WithTimeout(ctx, kHostStatusMs);
  std::string json;
  base::Status st = call_(c, "status", std::nullopt, &json);
  cancel();
  if (!st) return base::Err(st.error());
  return base::json::Unmarshal<helper::RoleStatus>(json);
}

base::Status GuiRecord::Poll(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(helper::RoleStatus s, RequestStatus(ctx));
  const HostStatus next = MirrorOf(s);
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    changed = next != status_;
    if (changed) status_ = next;
  }
  if (changed) Redraw();
  return {};
}

void GuiRecord::Follow(const base::Context& ctx) {
  // A helper that does not answer only stops the updates: the mirror keeps its last values.
  do {
    (void)Poll(ctx);
  } while (ctx.SleepFor(kFollowHostMs));
}

base::Status GuiRecord::ApplyLoginSettings(const base::Context& ctx, bool retry) {
  if (retry) ZUVI_RETURN_IF_ERROR(call_(ctx, "retry-login", std::nullopt, nullptr));
  ZUVI_ASSIGN_OR_RETURN(helper::RoleStatus s, RequestStatus(ctx));
  {
    std::lock_guard lock(mu_);
    status_.login_enabled = s.login_enabled;
    status_.login_error = s.login_error;
  }
  Redraw();
  return {};
}

base::Result<helper::UpdateStatus> GuiRecord::RequestUpdates(
    const base::Context& ctx, std::string_view command, const std::optional<std::string>& payload) {
  std::string json;
  ZUVI_RETURN_IF_ERROR(call_(ctx, command, payload, &json));
  return base::json::Unmarshal<helper::UpdateStatus>(json);
}

void GuiRecord::RecordUpdateOwner(const helper::UpdateStatus& s) {
  if (s.owner.empty()) return;
  std::lock_guard lock(mu_);
  status_.updates.owner = s.owner;
  status_.updates.supported = s.supported;
}

void GuiRecord::WriteUpdatePrefs(std::optional<bool> auto_check,
                                 std::optional<bool> auto_download) {
  std::lock_guard lock(mu_);
  if (auto_check) status_.updates.auto_check_update = *auto_check;
  if (auto_download) status_.updates.auto_download_update = *auto_download;
}

base::Status GuiRecord::SendUpdatePrefs(const base::Context& ctx, std::optional<bool> auto_check,
                                        std::optional<bool> auto_download) {
  ZUVI_ASSIGN_OR_RETURN(std::string payload, base::json::Marshal(helper::UpdatePrefsRequest{
                                                 .auto_check_update = auto_check,
                                                 .auto_download_update = auto_download,
                                             }));
  ZUVI_ASSIGN_OR_RETURN(helper::UpdateStatus s,
                        RequestUpdates(ctx, "set-update-prefs", std::move(payload)));
  {
    std::lock_guard lock(mu_);
    status_.updates = std::move(s);
  }
  Redraw();
  return {};
}

}  // namespace zuvi::desktopcli
