#include "app/desktop/internal/desktopui/toasts.h"

#include <algorithm>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui {
namespace {

constexpr std::string_view kApplyToast = "config-apply-error";
constexpr std::string_view kInvalidToast = "config-invalid";
constexpr std::string_view kRestartToast = "restart-required";
constexpr std::string_view kPendingToast = "pending-devices";
// The height a toast takes before it was drawn, and the margin the stack keeps around it.
constexpr float kToastRoom = 80;
constexpr float kToastMargin = 8;
constexpr int kMaxToasts = 3;
// The part of the page height the stack may take in the page's flow.
constexpr float kInPageShare = 0.25f;

void AddRestartAction(ViewState& v, vadorir::ToastOptions& o, bool full) {
  if (!v.live || !v.live->restart_app) return;
  ViewState* view = &v;
  o.Actions.push_back(
      {.Label = Tr(v, "立即重启"),
       .Variant = "primary",
       .Disabled = v.live->restarting,
       .Busy = v.live->restarting,
       .KeepOpen = true,
       .OnClick = [view, full] { view->commands.Run<cmd::RequestRestart>(*view, full); }});
}

// Dismisses a toast whose condition ended. The dismiss callback records a dismissal; that record
// is cleared again, so that the condition shows its toast when it comes back.
void EndCondition(ViewState& v, std::string_view id, std::string* remembered) {
  remembered->clear();
  v.toasts.Dismiss(id);
  remembered->clear();
}

// A state toast for an error text of the configuration state.
void SyncErrorToast(ViewState& v, std::string_view id, const std::string& error,
                    std::string* dismissed, std::string_view status, std::string_view title,
                    bool restart_action) {
  if (error.empty()) {
    EndCondition(v, id, dismissed);
    return;
  }
  if (error == *dismissed) return;
  vadorir::ToastOptions o;
  o.Status = std::string(status);
  if (restart_action) AddRestartAction(v, o, true);
  o.OnDismiss = [dismissed, error] { *dismissed = error; };
  v.toasts.SyncPersistent(id, Tr(v, title), std::move(o));
}

bool PluginRestartNeeded(const ViewState& v) {
  const LiveState& live = *v.live;
  for (const std::string& k : live.config.restart_required) {
    if (k == "plugins" || k.starts_with("plugins.")) return true;
  }
  return v.commands.Ask<cmd::OpenPluginNeedsRestart>(false, v);
}

}  // namespace

std::string ToastInfo(ViewState& v, std::string_view title, vadorir::ToastOptions o) {
  return title.empty() ? std::string() : v.toasts.Info(title, std::move(o));
}
std::string ToastSuccess(ViewState& v, std::string_view title, vadorir::ToastOptions o) {
  return title.empty() ? std::string() : v.toasts.Success(title, std::move(o));
}
std::string ToastWarning(ViewState& v, std::string_view title, vadorir::ToastOptions o) {
  return title.empty() ? std::string() : v.toasts.Warning(title, std::move(o));
}
std::string ToastError(ViewState& v, std::string_view title, vadorir::ToastOptions o) {
  return title.empty() ? std::string() : v.toasts.Error(title, std::move(o));
}
void ToastDismiss(ViewState& v, std::string_view id) { v.toasts.Dismiss(id); }

void SyncRestartToast(ViewState& v, bool full_restart, std::string_view key,
                      std::string_view title) {
  std::set<std::string, std::less<>>* dismissed = &v.toast_memory.dismissed_restart;
  if (key.empty() || dismissed->contains(key)) {
    // No restart is due here, or the user closed this key's toast. One still up for another key
    // (left from another page) would go on showing that key's title; it goes. Its dismissal
    // records nothing: the user did not close it.
    std::set<std::string, std::less<>> closed = *dismissed;
    v.toasts.Dismiss(kRestartToast);
    *dismissed = std::move(closed);
    return;
  }
  vadorir::ToastOptions o;
  o.Status = "warning";
  o.OnDismiss = [dismissed, k = std::string(key)] { dismissed->insert(k); };
  AddRestartAction(v, o, full_restart);
  v.toasts.SyncPersistent(kRestartToast, title, std::move(o));
}

std::string PendingSignature(const ViewState& v) {
  std::vector<std::string> parts;
  for (const PendingDevice& p : LiveRoster(v).pending) {
    parts.push_back(p.id + ":" + std::to_string(p.revision));
  }
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ",";
    out += parts[i];
  }
  return out;
}

void SyncPendingDeviceToast(ViewState& v) {
  std::string* dismissed = &v.toast_memory.dismissed_pending;
  if (!v.live || v.live->pending.empty() || LiveRoster(v).pending.empty()) {
    EndCondition(v, kPendingToast, dismissed);
    return;
  }
  if (v.page == "devices") {
    // The devices workspace shows the requests itself; closing the toast here records them.
    v.toasts.Dismiss(kPendingToast);
    return;
  }
  std::string signature = PendingSignature(v);
  if (signature == *dismissed) return;
  std::string title;
  if (LiveRoster(v).pending.size() == 1) {
    const PendingDevice& p = LiveRoster(v).pending.front();
    bool known = !p.id.empty() && p.id != "local" &&
                 std::any_of(LiveRoster(v).devices.begin(), LiveRoster(v).devices.end(),
                             [&](const Device& d) { return d.id == p.id; });
    title = p.name + " " + Tr(v, known ? "请求新增同步路径" : "请求加入同步网络");
  } else {
    title = TrCount(v, "%d 台设备正在等待批准", int64_t(LiveRoster(v).pending.size()));
  }
  vadorir::ToastOptions o;
  o.Status = "information";
  o.Description = Tr(v, "请前往设备管理核对双端指纹后批准。");
  ViewState* view = &v;
  o.Actions.push_back({.Label = Tr(v, "前往核对"), .Variant = "primary", .OnClick = [view] {
                         view->commands.Run<cmd::OpenPendingDevice>(*view);
                       }});
  o.OnDismiss = [dismissed, signature] { *dismissed = signature; };
  v.toasts.SyncPersistent(kPendingToast, title, std::move(o));
}

void SyncStateToasts(ViewState& v) {
  if (!v.live) {
    v.toasts.Dismiss(kApplyToast);
    v.toasts.Dismiss(kInvalidToast);
    v.toasts.Dismiss(kPendingToast);
    SyncRestartToast(v, false, "", "");
    return;
  }
  const api::ConfigState& st = v.live->config;
  SyncErrorToast(v, kApplyToast, st.apply_error, &v.toast_memory.dismissed_apply, "error",
                 "设置已保存，但未能生效。请重试或重新启动桌面端。", true);
  SyncErrorToast(v, kInvalidToast, st.error, &v.toast_memory.dismissed_cfg_err, "warning",
                 "配置文件无效。当前保留上一份有效设置。", false);

  bool running = std::any_of(LiveRoster(v).sync_channels.begin(), LiveRoster(v).sync_channels.end(),
                             [](const SyncChannel& c) { return c.state == "running"; });
  bool plugin_restart = PluginRestartNeeded(v);
  const std::optional<bool>& created = v.window_frame;
  bool frame_changed = created && *created != st.config.desktop.system_window_frame;
  bool on_plugins =
      v.page == "plugins" ||
      (v.page == "settings" && v.commands.Ask<cmd::SettingsSection>(std::string(), v) == "plugins");
  // The causes that hold now, whichever page shows: a closed key is forgotten only once its cause
  // ends, so that it shows again when the cause comes back, and never merely because another
  // page showed another key in between.
  const bool service_restart = !st.restart_required.empty() || plugin_restart;
  // Devices asks for a restart only for a change of a sync channel itself; a plugin's own change
  // (a Lua script or an action switched on) is the plugins' cause, though the roster's
  // restart_pending counts it too.
  const bool devices_restart =
      std::any_of(LiveRoster(v).sync_channels.begin(), LiveRoster(v).sync_channels.end(),
                  [](const SyncChannel& c) { return c.restart; });
  std::erase_if(v.toast_memory.dismissed_restart, [&](const std::string& k) {
    if (k == "devices-running") return !(devices_restart && running);
    if (k == "devices-zero") return !(devices_restart && !running);
    if (k == "plugins") return !plugin_restart;
    if (k == "service") return !service_restart;
    if (k == "window") return !frame_changed;
    return true;
  });
  if (v.page == "devices" && devices_restart) {
    if (running) {
      SyncRestartToast(v, true, "devices-running",
                       Tr(v, "同步渠道设置已保存，请退出并重新启动桌面端以生效。"));
    } else {
      SyncRestartToast(v, true, "devices-zero",
                       Tr(v, "同步渠道配置已更改，请退出并重新启动桌面端以生效。"));
    }
  } else if (plugin_restart && (on_plugins || !frame_changed)) {
    SyncRestartToast(v, true, "plugins", Tr(v, "插件设置已保存。请退出并重新启动桌面端以生效。"));
  } else if (service_restart) {
    SyncRestartToast(v, true, "service", Tr(v, "部分设置将在下次启动时生效。"));
  } else if (frame_changed) {
    SyncRestartToast(v, false, "window", Tr(v, "部分设置将在下次启动时生效。"));
  } else {
    SyncRestartToast(v, false, "", "");
  }
  SyncPendingDeviceToast(v);
  v.commands.RunIfHandled<cmd::SyncPluginToasts>(v);
}

ToastPlace PlaceToasts(const gui::Tree& last, gui::Size window, float scale, bool modal,
                       gui::Size stack) {
  if (!modal) return {};
  bool any = false;
  gui::Rect d{window.w, window.h, 0, 0};
  float right = 0, bottom = 0;
  for (const gui::Node& n : last.nodes()) {
    const gui::AccessRecord* a = last.Access(n);
    if (a == nullptr || !(a->states & gui::kStateModal)) continue;
    if (a->role != gui::Role::kDialog && a->role != gui::Role::kAlertDialog) continue;
    any = true;
    // As painted, in the page's own units.
    const gui::Rect r{n.geo.screen.x / scale, n.geo.screen.y / scale, n.geo.screen.w / scale,
                      n.geo.screen.h / scale};
    d.x = std::min(d.x, r.x);
    d.y = std::min(d.y, r.y);
    right = std::max(right, r.x + r.w);
    bottom = std::max(bottom, r.y + r.h);
  }
  // The dialog is not drawn yet: nothing tells where it will be.
  if (!any) return {.kind = ToastPlace::Kind::kHeld};
  d.w = right - d.x;
  d.h = bottom - d.y;
  const float need_h = stack.h + 2 * kToastMargin, need_w = stack.w + 2 * kToastMargin;
  const gui::Rect below{0, bottom, window.w, window.h - bottom};
  const gui::Rect above{0, 0, window.w, d.y};
  const gui::Rect beside_right{right, 0, window.w - right, window.h};
  const gui::Rect beside_left{0, 0, d.x, window.h};
  if (below.h >= need_h) return {.kind = ToastPlace::Kind::kArea, .area = below};
  if (above.h >= need_h) return {.kind = ToastPlace::Kind::kArea, .area = above, .top = true};
  for (const gui::Rect& side : {beside_right, beside_left}) {
    if (side.w >= need_w && side.h >= need_h)
      return {.kind = ToastPlace::Kind::kArea, .area = side};
  }
  return {.kind = ToastPlace::Kind::kHeld};
}

gui::Size ToastStackSize(const gui::Tree& last, float scale, size_t toasts, float window_width) {
  const uint32_t toaster = last.FindKey("vadorir.toaster");
  if (toaster != gui::kNoNode) {
    const uint32_t stack = last.at(toaster).first_child;
    if (stack != gui::kNoNode && last.at(stack).geo.screen.h > 0) {
      const gui::Rect& r = last.at(stack).geo.screen;
      return {r.w / scale, r.h / scale};
    }
  }
  const float n = static_cast<float>(std::min<size_t>(toasts, kMaxToasts));
  return {vadorir::ToastWidth(window_width), n * kToastRoom + (n > 1 ? (n - 1) * 12 : 0)};
}

int InPageToastRoom(float page_height) {
  const int fit = static_cast<int>((page_height * kInPageShare + 12) / (kToastRoom + 12));
  return std::clamp(fit, 1, kMaxToasts);
}

void DrawToasts(ViewState& v, gui::Ui& ui, bool dark, const ToastPlace& place) {
  vadorir::Kit kit{.Dark = dark};
  vadorir::ToasterProps props;
  props.Position = place.top ? "top-center" : "bottom-center";
  props.InFlow = place.kind == ToastPlace::Kind::kInPage;
  if (place.kind == ToastPlace::Kind::kArea) props.Area = place.area;
  props.Held = place.kind == ToastPlace::Kind::kHeld;
  props.MaxVisible = kMaxToasts;
  props.MaxShown = place.kind == ToastPlace::Kind::kInPage ? place.max_shown : 0;
  props.DurationMs = vadorir::kToastDefaultMs;
  props.Label = Tr(v, "通知");
  props.CloseLabel = Tr(v, "关闭提示");
  vadorir::Toaster(kit, ui, &v.toasts, props);
}

}  // namespace zuvi::desktopui
