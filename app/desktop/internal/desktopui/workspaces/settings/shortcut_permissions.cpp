#include "app/desktop/internal/desktopui/workspaces/settings/shortcut_permissions.h"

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
constexpr std::string_view kPermRowDesc = "仅显示当前应用的系统授权状态，读取不会弹出授权框；此状态不代表目标应用一定支持自动粘贴。";
constexpr std::string_view kPermFooter = "授权完成后请手动点击刷新，以读取系统最新状态。";
constexpr std::string_view kPermFooterUnsupported = "当前平台无需 macOS 辅助功能权限开关。";
constexpr std::string_view kPermReadFailed = "权限状态读取失败，请重试。";
constexpr std::string_view kPermOpened = "已请求打开系统设置。请完成授权后刷新状态。";
// clang-format on

struct PermLook {
  std::string_view text;
  desktopkit::StatusTone tone;
};

PermLook PermLookOf(const ShortcutSettingsState& s) {
  if (s.loading) return {"正在读取权限状态…", desktopkit::ToneNeutral};
  if (s.status == "granted") return {"已授权", desktopkit::ToneSuccess};
  if (s.status == "denied") return {"未授权", desktopkit::ToneWarning};
  if (s.status == "unsupported") return {"此平台没有此权限开关", desktopkit::ToneNeutral};
  return {"状态未知", desktopkit::ToneNeutral};
}

bool KnownPermission(std::string_view s) {
  return s == "granted" || s == "denied" || s == "unsupported" || s == "unknown";
}

template <typename R>
void RunPermissionCall(ViewState& v, const std::shared_ptr<ShortcutSettingsState>& state,
                       std::function<R(const base::Context&)> call,
                       std::function<void(ViewState&, ShortcutSettingsState&, R)> apply) {
  std::weak_ptr<ShortcutSettingsState> weak = state;
  uint64_t generation = state->generation;
  RunHostCall<R>(*v.live, kShortcutPermissionTimeoutMs, std::move(call),
                 [weak, generation, apply = std::move(apply)](ViewState& view, R r) {
                   std::shared_ptr<ShortcutSettingsState> s = weak.lock();
                   if (!s || s->generation != generation || !LiveOpen(view)) return;
                   apply(view, *s, std::move(r));
                 });
}

}  // namespace

void SetShortcutPermissionActions(ShortcutSettingsState& s, ShortcutPermissionActions actions) {
  ShortcutSettingsState fresh;
  fresh.actions = std::move(actions);
  fresh.generation = s.generation + 1;
  fresh.wayland = std::move(s.wayland);
  s = std::move(fresh);
}

void RefreshShortcutPermission(ViewState& v, const std::shared_ptr<ShortcutSettingsState>& state) {
  ShortcutSettingsState& s = *state;
  if (!LiveOpen(v) || s.loading) return;
  if (!s.actions.read) {
    s.status = "unsupported";
    s.loaded = true;
    return;
  }
  s.loading = true;
  RunPermissionCall<base::Result<std::string>>(
      v, state, s.actions.read,
      [](ViewState& view, ShortcutSettingsState& st, base::Result<std::string> r) {
        st.loaded = true;
        st.loading = false;
        st.next_read = view.live->core->Now() + kShortcutPermissionIntervalMs;
        if (r && KnownPermission(*r)) {
          st.status = *r;
          return;
        }
        st.status = "unknown";
        view.toasts.Warning(Tr(view, kPermReadFailed), {.ID = "shortcut-perm"});
      });
}

void OpenShortcutPermissionSettings(ViewState& v,
                                    const std::shared_ptr<ShortcutSettingsState>& state) {
  ShortcutSettingsState& s = *state;
  if (!LiveOpen(v) || s.opening || !s.actions.open) return;
  s.opening = true;
  RunPermissionCall<base::Status>(
      v, state, s.actions.open, [](ViewState& view, ShortcutSettingsState& st, base::Status r) {
        st.opening = false;
        if (!r) {
          view.toasts.Error(Tr(view, "无法打开系统设置，请重试。"), {.ID = "shortcut-perm-open"});
        } else {
          view.toasts.Info(Tr(view, kPermOpened), {.ID = "shortcut-perm-open"});
        }
      });
}

void ShortcutPermissionGroup(PageFrame& f, const std::shared_ptr<ShortcutSettingsState>& state) {
  ViewState& v = f.v;
  ShortcutSettingsState& s = *state;
  int64_t now = v.live->core->Now();
  if (!s.loading && (!s.loaded || now > s.next_read)) RefreshShortcutPermission(v, state);
  if (!s.loading && s.actions.read && s.next_read >= now) {
    f.ui.RequestFrameAfter(s.next_read - now + 1);
  }
  PermLook look = PermLookOf(s);
  bool unsupported = s.status == "unsupported";
  KeyedGroup(f.kit, f.ui, "shortcut-permissions", Tr(v, "系统权限"), nullptr, "", [&] {
    KeyedRow(f.kit, f.ui, "accessibility-permission", Tr(v, "辅助功能权限（macOS）"),
             Tr(v, kPermRowDesc), false, nullptr, [&] {
               f.ui.NextKey("permission-pill");
               SettingsPill(f.ui, f.kit, Tr(v, look.text), look.tone, true);
             });
    f.ui.NextKey("permission-footer");
    SettingsFooterBar(
        f.ui, f.kit, Tr(v, unsupported ? kPermFooterUnsupported : kPermFooter), false, [&] {
          f.ui.NextKey("refresh-permission");
          gui::El refresh = f.kit.Button(f.ui, Tr(v, "刷新权限状态"),
                                         {.Size = desktopkit::SizeSmall,
                                          .Icon = "retry",
                                          .Disabled = s.loading,
                                          .Busy = s.loading});
          if (refresh.Clicked()) RefreshShortcutPermission(v, state);
          if (unsupported) return;
          f.ui.NextKey("open-permission-settings");
          gui::El open =
              f.kit.Button(f.ui, Tr(v, "打开系统设置"),
                           {.Variant = s.status == "denied" ? desktopkit::ButtonPrimary
                                                            : desktopkit::ButtonSecondary,
                            .Size = desktopkit::SizeSmall,
                            .Disabled = s.opening || !s.actions.open});
          if (open.Clicked()) OpenShortcutPermissionSettings(v, state);
        });
  });
}

PageHook ShortcutPermissionHook(std::shared_ptr<ShortcutSettingsState> state) {
  return {
      .draw = [state](PageFrame& f) { ShortcutPermissionGroup(f, state); },
      .indicator = [state](const ViewState&) -> std::optional<desktopkit::StatusTone> {
        if (state->status == "denied") return desktopkit::ToneWarning;
        return std::nullopt;
      },
      .on_leave = [state](ViewState&) { state->wayland.sheet_open = false; },
  };
}

PageFn WaylandExportRowHook(std::shared_ptr<ShortcutSettingsState> state) {
  return [state](PageFrame& f) { WaylandShortcutExportRow(f, state->wayland); };
}

Overlay WaylandShortcutsOverlay(std::shared_ptr<ShortcutSettingsState> state) {
  return {
      .key = "wayland-shortcuts",
      .draw = [state](
                  gui::Ui& ui, ViewState& v,
                  const desktopkit::Kit& kit) { WaylandShortcutSheet(ui, v, kit, state->wayland); },
      .modal =
          [state](const ViewState&) {
            return state->wayland.sheet_open && WaylandExportVisible(state->wayland);
          },
  };
}

}  // namespace zuvi::desktopui::settings
