#include "app/desktop/internal/desktopui/workspaces/settings/notifications.h"

#include <utility>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/host_call.h"
#include "app/desktop/internal/desktopui/workspaces/settings/rows.h"
#include "app/desktop/internal/desktopui/workspaces/settings/widgets.h"

namespace zuvi::desktopui::settings {
namespace {

// Texts longer than a line, kept whole so that each stays one catalogue key.
// clang-format off
constexpr std::string_view kNotifDefaultHint = "如在系统设置中更改了通知权限，请点击刷新以更新状态。";
constexpr std::string_view kNotifDeniedHint = "系统已关闭本应用通知权限，请在系统设置中重新允许。";
constexpr std::string_view kNotifUnsupportedHint = "仅打包后的桌面应用支持系统通知；应用内红点与弹窗指引仍会正常显示。";
constexpr std::string_view kNotifSystemHint = "接收来自 Zuvi 的系统级桌面通知。关闭后仍会在应用内保留红点提醒。";
constexpr std::string_view kNotifOpenFailed = "无法打开系统通知设置，请手动在系统设置中查看。";
constexpr std::string_view kNotifOpened = "已请求打开系统通知设置。调整后请点击刷新查看最新状态。";
constexpr std::string_view kNotifTestFailed = "测试通知发送失败，请检查系统通知权限后重试。";
// clang-format on

struct NotifStatusLook {
  std::string_view title;
  desktopkit::StatusTone tone;
  std::string_view hint;
};

NotifStatusLook NotifLookOf(std::string_view status) {
  if (status == "granted") return {"已授权", desktopkit::ToneSuccess, kNotifDefaultHint};
  if (status == "supported") return {"可用", desktopkit::ToneSuccess, kNotifDefaultHint};
  if (status == "denied") return {"未授权", desktopkit::ToneWarning, kNotifDeniedHint};
  if (status == "not_determined") return {"尚未授权", desktopkit::ToneNeutral, kNotifDefaultHint};
  if (status == "unsupported") {
    return {"当前环境不支持", desktopkit::ToneNeutral, kNotifUnsupportedHint};
  }
  return {"状态未知", desktopkit::ToneNeutral, kNotifDefaultHint};
}

bool NotifKnownStatus(std::string_view s) {
  return s == "denied" || s == "granted" || s == "unknown" || s == "supported" ||
         s == "unsupported" || s == "not_determined";
}

// Runs one of the state's actions and applies its result unless the state was bound anew.
template <typename R>
void NotifRunBound(ViewState& v, const std::shared_ptr<NotificationState>& state,
                   int64_t timeout_ms, std::function<R(const base::Context&)> call,
                   std::function<void(ViewState&, NotificationState&, R)> apply) {
  std::weak_ptr<NotificationState> weak = state;
  uint64_t generation = state->generation;
  RunHostCall<R>(*v.live, timeout_ms, std::move(call),
                 [weak, generation, apply = std::move(apply)](ViewState& view, R r) {
                   std::shared_ptr<NotificationState> s = weak.lock();
                   if (!s || s->generation != generation || !LiveOpen(view)) return;
                   apply(view, *s, std::move(r));
                 });
}

void NotifSchedule(ViewState& v, const std::shared_ptr<NotificationState>& state, gui::Ui& ui,
                   int64_t now) {
  NotificationState& s = *state;
  if (s.schedule_next_read) {
    s.schedule_next_read = false;
    s.next_read = now + kNotificationReadIntervalMs;
  }
  if (s.loading) return;
  if (!s.loaded || (s.actions.read && now >= s.next_read)) {
    RefreshNotificationPermission(v, state, now, 0);
  } else if (s.actions.read) {
    ui.RequestFrameAfter(s.next_read - now);
  }
}

}  // namespace

void BindNotificationActions(NotificationState& s, NotificationActions actions) {
  uint64_t generation = s.generation + 1;
  s = NotificationState{};
  s.actions = std::move(actions);
  s.generation = generation;
}

void RefreshNotificationPermission(ViewState& v, const std::shared_ptr<NotificationState>& state,
                                   int64_t now, int64_t manual_at) {
  NotificationState& s = *state;
  if (!LiveOpen(v)) return;
  if (s.loading) {
    if (manual_at != 0 && s.manual_read_at == 0) s.manual_read_at = manual_at;
    return;
  }
  if (!s.actions.read) {
    s.status = "unsupported";
    s.loaded = true;
    return;
  }
  s.loading = true;
  s.schedule_next_read = false;
  if (!s.loaded && s.first_read_at == 0) s.first_read_at = now;
  s.manual_read_at = manual_at;
  NotifRunBound<base::Result<std::string>>(
      v, state, kNotificationReadTimeoutMs, s.actions.read,
      [](ViewState& view, NotificationState& st, base::Result<std::string> r) {
        st.loaded = true;
        st.loading = false;
        st.manual_read_at = 0;
        st.schedule_next_read = true;
        if (!r) {
          view.toasts.Warning(Tr(view, "通知权限状态读取失败，请重试。"), {.ID = "notif-perm"});
          return;
        }
        st.status = NotifKnownStatus(*r) ? *r : "unknown";
      });
}

void OpenNotificationSystemSettings(ViewState& v, const std::shared_ptr<NotificationState>& state,
                                    int64_t now) {
  NotificationState& s = *state;
  if (!LiveOpen(v) || s.opening || !s.actions.open) return;
  s.opening = true;
  s.opening_at = now;
  NotifRunBound<base::Status>(
      v, state, kNotificationOpenTimeoutMs, s.actions.open,
      [](ViewState& view, NotificationState& st, base::Status r) {
        st.opening = false;
        st.opening_at = 0;
        if (!r) {
          view.toasts.Error(Tr(view, kNotifOpenFailed), {.ID = "notif-perm-open"});
        } else {
          view.toasts.Info(Tr(view, kNotifOpened), {.ID = "notif-perm-open"});
        }
      });
}

void SendTestNotification(ViewState& v, const std::shared_ptr<NotificationState>& state,
                          int64_t now) {
  NotificationState& s = *state;
  if (!LiveOpen(v) || s.testing || !s.actions.send_test) return;
  s.testing = true;
  s.testing_at = now;
  NotifRunBound<base::Status>(
      v, state, kNotificationTestTimeoutMs, s.actions.send_test,
      [](ViewState& view, NotificationState& st, base::Status r) {
        st.testing = false;
        st.testing_at = 0;
        if (!r && r.error().Is(base::kErrUnsupported)) {
          view.toasts.Warning(Tr(view, "当前运行环境不支持系统通知。"), {.ID = "notif-test"});
        } else if (!r) {
          view.toasts.Warning(Tr(view, kNotifTestFailed), {.ID = "notif-test"});
        } else {
          view.toasts.Success(Tr(view, "已发送测试通知。"), {.ID = "notif-test"});
        }
        // A test may have changed the permission (a first prompt): read it at the next frame.
        st.schedule_next_read = false;
        st.next_read = 0;
      });
}

void NotificationsPage(PageFrame& f, const std::shared_ptr<NotificationState>& state) {
  ViewState& v = f.v;
  NotificationState& s = *state;
  int64_t now = v.live->core->Now();
  NotifSchedule(v, state, f.ui, now);

  config::DesktopNotifications& n = f.cfg.desktop.notifications;
  KeyedGroup(f.kit, f.ui, "notification-preferences", Tr(v, "通知开关"), nullptr, "", [&] {
    OptionalSwitchRow(f, "notifications-enabled", Tr(v, "系统通知"), Tr(v, kNotifSystemHint),
                      &n.enabled, true, false, false);
    // Read after the switch, so the pairing row follows a toggle in the same frame.
    bool off = !n.EnabledOrDefault();
    OptionalSwitchRow(f, "notifications-pairing", Tr(v, "新设备配对与路径请求"),
                      Tr(v, "有新设备请求加入或新增同步路径时发送系统通知。"), &n.device_pairing,
                      true, off, off);
  });

  NotifStatusLook look = NotifLookOf(s.status);
  bool unsupported = s.status == "unsupported";
  bool slow_first = DelayedActionBusy(f.ui, now, s.first_read_at, s.loading && !s.loaded);
  KeyedGroup(
      f.kit, f.ui, "notification-permission", Tr(v, "系统通知权限"),
      [&] {
        if (s.loaded || slow_first) {
          NotifStatusLook shown = s.loaded ? look : NotifLookOf("");
          f.ui.NextKey("permission-pill");
          SettingsPill(f.ui, f.kit, Tr(v, shown.title), shown.tone, true);
        }
        f.ui.NextKey("refresh-permission");
        gui::El b =
            f.kit.Button(f.ui, Tr(v, "刷新"),
                         {.Variant = desktopkit::ButtonQuiet,
                          .Size = desktopkit::SizeSmall,
                          .Icon = "retry",
                          .Label = Tr(v, "刷新权限状态"),
                          .Tooltip = Tr(v, "刷新权限状态"),
                          .Disabled = !s.actions.read,
                          .Busy = DelayedActionBusy(f.ui, now, s.manual_read_at, s.loading)});
        if (b.Clicked()) RefreshNotificationPermission(v, state, now, now);
      },
      Tr(v, look.hint),
      [&] {
        KeyedRow(f.kit, f.ui, "notification-settings", Tr(v, "系统通知设置"),
                 Tr(v, "前往系统设置管理本应用的通知权限与提醒方式。"), unsupported, nullptr, [&] {
                   f.ui.NextKey("open-notification-settings");
                   gui::El b = f.kit.Button(
                       f.ui, Tr(v, "打开系统设置"),
                       {.Variant = s.status == "denied" ? desktopkit::ButtonPrimary
                                                        : desktopkit::ButtonSecondary,
                        .Size = desktopkit::SizeSmall,
                        .Icon = "settings",
                        .Disabled = unsupported || !s.actions.open,
                        .Busy = DelayedActionBusy(f.ui, now, s.opening_at, s.opening)});
                   if (b.Clicked() && !unsupported) OpenNotificationSystemSettings(v, state, now);
                 });
        KeyedRow(
            f.kit, f.ui, "test-notification", Tr(v, "测试通知"),
            Tr(v, "发送一条测试通知，验证通知送达或触发首次系统授权。"), unsupported, nullptr, [&] {
              f.ui.NextKey("send-test-notification");
              gui::El b =
                  f.kit.Button(f.ui, Tr(v, "发送测试通知"),
                               {.Size = desktopkit::SizeSmall,
                                .Icon = "send",
                                .Disabled = unsupported || !s.actions.send_test,
                                .Busy = DelayedActionBusy(f.ui, now, s.testing_at, s.testing)});
              if (b.Clicked() && !unsupported) SendTestNotification(v, state, now);
            });
      });
}

PageHook NotificationsPageHook(std::shared_ptr<NotificationState> state) {
  return {
      .draw = [state](PageFrame& f) { NotificationsPage(f, state); },
      .indicator = [state](const ViewState&) -> std::optional<desktopkit::StatusTone> {
        if (state->status == "denied") return desktopkit::ToneWarning;
        return std::nullopt;
      },
  };
}

}  // namespace zuvi::desktopui::settings
