#include "app/desktop/internal/desktopui/workspaces/devices/workspace.h"

#include <algorithm>

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopkit/scroll_indicator.h"
#include "app/desktop/internal/desktopkit/split.h"
#include "app/desktop/internal/desktopkit/toolbar.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/colors.h"
#include "app/desktop/internal/desktopui/workspaces/devices/labels.h"
#include "app/desktop/internal/desktopui/workspaces/devices/pages.h"
#include "app/desktop/internal/desktopui/workspaces/devices/selection.h"
#include "app/desktop/internal/desktopui/workspaces/devices/sidebar.h"
#include "app/desktop/internal/desktopui/workspaces/devices/state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/surfaces.h"

namespace zuvi::desktopui::devices {
namespace {

// A host that supplies toolbar controls without telling their width gets this much room.
constexpr float kHostControlsWidth = 144;

void Toolbar(const DetailContext& c, const desktopkit::ToolbarMetrics& m) {
  ViewState& v = c.v;
  bool all = devices::State(v).refreshing && devices::State(v).refreshing_id.empty();
  std::string text = Tr(v, all ? "检测中…" : "刷新状态");
  bool disabled = devices::State(v).refreshing || PagesBusy(v);
  bool refresh = desktopkit::ToolbarTextOrIconButton(
                     c.kit, c.ui, m.AvailWidth, text,
                     {.Icon = "retry", .Disabled = disabled, .Busy = all}, "refresh-devices")
                     .Clicked();
  if (refresh && !disabled && !MutationRunning(v)) c.actions.RefreshDevices(v, "");
  if (c.kit
          .DressButton(
              c.ui, c.ui.Button("add-device"), Tr(v, "添加设备"),
              {.Variant = desktopkit::ButtonPrimary, .Size = desktopkit::SizeSmall, .Icon = "add"})
          .Clicked()) {
    c.actions.OpenPairingSheet(v, "", "");
  }
}

void EmptyDetail(const DetailContext& c) {
  desktopkit::ContentUnavailable(
      c.kit, c.ui, "devices", Tr(c.v, "还没有关联设备"),
      Tr(c.v, "邀请或连接另一台设备，开始同步剪贴板。"), [&] {
        if (c.kit
                .DressButton(c.ui, c.ui.Button("invite"), Tr(c.v, "邀请设备"),
                             {.Variant = desktopkit::ButtonPrimary})
                .Clicked()) {
          c.actions.OpenPairingSheet(c.v, "", "");
        }
      });
}

void DetailColumn(const DetailContext& c, float width) {
  ViewState& v = c.v;
  float budget = std::min(DetailWidthBudget(v, width), kDetailMaxWidth);
  gui::El scroll = desktopkit::Scroll(
      c.kit, c.ui, gui::Key::Item("device-detail-scroll:" + devices::State(v).device_list));
  scroll.Grow(1).MinWidth(0).MinHeight(0);
  scroll.Padding(gui::Insets{.top = 20, .right = 24, .bottom = 32, .left = 24});
  scroll.AlignItems(gui::Align::kCenter).Background(DeviceCanvasBg(c.kit));
  scroll.Role(gui::Role::kRegion).AccessibleName(Tr(v, "设备详情"));
  scroll.Children([&] {
    c.ui.Column("detail-content")
        .Width(gui::Pct(100))
        .MaxWidth(kDetailMaxWidth)
        .MinWidth(0)
        .Gap(16)
        .Children([&] {
          DeviceSyncWarning(c);
          DeviceDetail(c, budget);
        });
  });
}

}  // namespace

bool PagesBusy(const ViewState& v) { return v.live && ShowBusy(*v.live); }
bool MutationRunning(const ViewState& v) { return v.live && v.live->busy; }

std::string DevicesSubtitle(const ViewState& v) {
  if (v.live && v.live->loaded && !v.live->config.config.sync.enabled) {
    return Tr(v, "全局同步已关闭");
  }
  bool running = std::any_of(LiveRoster(v).sync_channels.begin(), LiveRoster(v).sync_channels.end(),
                             [](const SyncChannel& s) { return s.state == "running"; });
  if (!running) return Tr(v, "仅本地模式");
  // Counted as the roster shows them: this device, listed as online, is one of them.
  int online = 0;
  for (const Device& d : LiveRoster(v).devices) {
    if (DeviceAggregateStatus(v, d).online) ++online;
  }
  return Fill(v, "%d 台在线 · 共 %d 台",
              {std::to_string(online), std::to_string(LiveRoster(v).devices.size())});
}

float DetailWidthBudget(const ViewState& v, float width) {
  float d = width - 36;
  if (!v.ultra_narrow) d -= 58;
  if (!v.sidebar_hidden && !v.compact) d -= 214;
  return d;
}

void DevicesBack(ViewState& v, bool narrow, const DevicesHooks& hooks) {
  if (devices::State(v).renaming) {
    devices::State(v).renaming = false;
    return;
  }
  if (narrow && devices::State(v).detail_open) {
    devices::State(v).detail_open = false;
    return;
  }
  if (hooks.switch_workspace) {
    hooks.switch_workspace(v, "history");
  } else {
    v.prev_workspace = v.page;
    v.page = "history";
  }
  if (v.compact) v.sidebar_hidden = true;
}

void DeviceDetail(const DetailContext& c, float width) {
  ParsedKey k = ParseDeviceKey(devices::State(c.v).device_list);
  switch (k.kind) {
    case KeyKind::kPendingQueue:
    case KeyKind::kPending:
      PendingWorkspace(c, devices::State(c.v).device_list);
      return;
    case KeyKind::kCandidate:
      CandidateDetail(c, k.id);
      return;
    case KeyKind::kChannelsOverview:
      SyncChannelOverview(c, false, width);
      return;
    case KeyKind::kChannel:
      ExternalChannelDetail(c, k.id);
      return;
    case KeyKind::kDevice:
      break;
  }
  const Device* d = FindDevice(c.v, k.id);
  if (!d) {
    EmptyDetail(c);
  } else if (d->id == kLocalKey) {
    Device local = *d;  // the page's actions may rebuild the roster
    LocalDeviceDetail(c, local, width);
  } else {
    Device peer = *d;
    TrustedDeviceDetail(c, peer);
  }
}

void DeviceSyncWarning(const DetailContext& c) {
  ViewState& v = c.v;
  if (!v.live || !v.live->loaded || v.live->config.config.sync.enabled) return;
  SurfaceColors s = DeviceWarnBannerSurface(c.kit);
  gui::El row = c.ui.Row("global-sync-off");
  row.Wrap().Padding(10, 12).Radius(11).Gap(10).AlignItems(gui::Align::kCenter).Shrink(0);
  row.Background(s.fill).Border(1, s.border).Children([&] {
    c.kit.Icon(c.ui, "info", 16, "ic").TextColor(s.text).Shrink(0);
    c.ui.Column("body").Gap(2).Grow(1).MinWidth(0).Children([&] {
      TypeText(c.ui, Tr(v, "全局同步已关闭"), "t", "body-2-medium", s.text);
      TypeText(c.ui,
               Tr(v, "所有同步渠道与设备路径当前不传输剪贴板内容，本机历史与配对管理不受影响。"),
               "s", "caption-1-regular", s.text);
    });
    bool busy = PagesBusy(v);
    if (c.kit
            .DressButton(c.ui, c.ui.Button("enable-sync"), Tr(v, "开启同步"),
                         {.Size = desktopkit::SizeSmall, .Disabled = busy})
            .Clicked() &&
        !MutationRunning(v)) {
      c.actions.EnableGlobalSync(v);
    }
  });
}

WorkspaceLayout DevicesWorkspace(WorkspaceFrame& frame, DeviceActions& actions,
                                 const DevicesHooks& hooks) {
  ViewState& v = frame.v;
  EnsureDeviceSelection(v);
  float width = frame.width;
  float lead = frame.host.leading ? kHostControlsWidth : 0;
  float trail = frame.host.trailing ? kHostControlsWidth : 0;
  desktopkit::ToolbarMetrics metrics =
      desktopkit::ToolbarLayoutWithHost(frame.ui, frame.scale, 0, lead, trail);

  WorkspaceLayout out;
  desktopkit::SplitViewProps& p = out.props;
  p.Title = Tr(v, "设备管理");
  p.ToolbarLabel = Tr(v, "设备管理");
  p.Subtitle = DevicesSubtitle(v);
  p.BackLabel = Tr(v, "设备");
  p.DetailOpen = &devices::State(v).detail_open;
  p.HostLeadingWidth = lead;
  p.HostTrailingWidth = trail;

  // The layout's functions run later in this frame; they capture what outlives it.
  gui::Ui* ui = &frame.ui;
  ViewState* vp = &v;
  const desktopkit::Kit* kit = &frame.kit;
  DeviceActions* ap = &actions;
  const DevicesHooks* hp = &hooks;
  p.Sidebar = [=] { DevicesSidebar({*ui, *vp, *kit, *ap, *hp}, true, true); };
  p.Toolbar = [=] { Toolbar({*ui, *vp, *kit, *ap, *hp}, metrics); };
  out.content = [=] {
    DetailContext c{*ui, *vp, *kit, *ap, *hp};
    if (width < kNarrowWidth && !devices::State(*vp).detail_open) {
      devices::State(*vp).renaming = false;
      ui->Column("devices-roster").Grow(1).MinWidth(0).MinHeight(0).Children([&] {
        DevicesSidebar(c, vp->sidebar_hidden, false);
      });
      return;
    }
    DetailColumn(c, width);
  };
  return out;
}

namespace {

class DevicesWorkspaceImpl final : public desktopui::Workspace {
 public:
  DevicesWorkspaceImpl(DeviceActions& actions, DevicesHooks hooks)
      : actions_(actions), hooks_(std::move(hooks)) {}

  std::string_view Page() const override { return "devices"; }
  // Second on the rail; its waiting devices come first on the ultra-narrow sidebar toggle.
  WorkspacePlace Place() const override {
    return {.label = "设备",
            .icon = "devices",
            .rail_rank = 20,
            .tone_rank = 10,
            .host_toolbars = true};
  }
  WorkspaceLayout Build(WorkspaceFrame& frame) override {
    return DevicesWorkspace(frame, actions_, hooks_);
  }
  void Enter(ViewState& v) override {
    if (!LiveRoster(v).pending.empty()) OpenPendingDevice(v, "");
  }
  // A route from a notification or the quick panel: "devices:" + ID opens that pending request,
  // a plain "devices" (or an ID no longer waiting) the queue.
  std::optional<std::string_view> RouteTarget(std::string_view route) const override {
    return PageRoute(Page(), route);
  }
  void Route(ViewState& v, std::string_view target) override { OpenPendingDevice(v, target); }
  // A rename belongs to the page it was started on.
  void Leave(ViewState& v) override { devices::State(v).renaming = false; }
  // Escape always steps back: out of a rename, out of the detail, then to the history.
  bool WantsEscape(const ViewState& v) const override {
    (void)v;
    return true;
  }
  bool Escape(ViewState& v, float width) override {
    DevicesBack(v, width < kNarrowWidth, hooks_);
    return true;
  }
  RailMark Mark(const ViewState& v) const override {
    RailMark m;
    m.badge = static_cast<int>(LiveRoster(v).pending.size());
    m.badge_tone = desktopkit::ToneDanger;
    return m;
  }
  std::optional<desktopkit::StatusTone> SidebarTone(const ViewState& v) const override {
    if (LiveRoster(v).pending.empty()) return std::nullopt;
    return desktopkit::ToneDanger;
  }

 private:
  DeviceActions& actions_;
  DevicesHooks hooks_;
};

}  // namespace

std::unique_ptr<desktopui::Workspace> NewDevicesWorkspace(DeviceActions& actions,
                                                          DevicesHooks hooks) {
  return std::make_unique<DevicesWorkspaceImpl>(actions, std::move(hooks));
}

}  // namespace zuvi::desktopui::devices
