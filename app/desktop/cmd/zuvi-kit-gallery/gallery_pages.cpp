#include "app/desktop/cmd/zuvi-kit-gallery/gallery_pages.h"

#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/actionbar.h"
#include "app/desktop/internal/desktopkit/activity_rail.h"
#include "app/desktop/internal/desktopkit/delivery.h"
#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopkit/sidebar_nav.h"
#include "app/desktop/internal/desktopkit/split.h"
#include "app/desktop/internal/desktopkit/toolbar.h"
#include "app/desktop/internal/desktopkit/transfer.h"

namespace zuvi::gallery {
namespace {

using namespace desktopkit;

void Title(const Kit& kit, gui::Ui& ui, std::string_view text) {
  kit.Text(ui, text, TextStyle{.Kind = TextHeadline, .Strong = true});
}

// A framed box the size of a small window, for components that fill their parent.
template <typename Fn>
void Frame(const Kit& kit, gui::Ui& ui, gui::Key key, float w, float h, Fn&& fn) {
  gui::El f = ui.Column(key);
  f.Size(w, h).Shrink(0).Clip().Radius(12).Border(1, kit.Color("separator-border"));
  f.Children(fn);
}

const StatusTone kOnline = ToneSuccess;
const StatusTone kWarn = ToneWarning;

std::vector<ActivityRailItem> RailPrimary(std::string_view active) {
  std::vector<ActivityRailItem> items = {
      {.ID = "history", .Label = "历史", .Icon = "history", .ShortcutHint = "Ctrl+1"},
      {.ID = "devices", .Label = "设备", .Icon = "devices", .Badge = "2", .BadgeTone = ToneInfo},
      {.ID = "plugins", .Label = "插件", .Icon = "plugins", .Indicator = &kWarn},
      {.ID = "audit", .Label = "审计", .Icon = "shield"}};
  for (auto& it : items) it.Active = it.ID == active;
  return items;
}

SidebarNavProps LibrarySidebar() {
  static const NavAction add{.Label = "新建标签", .Icon = "add"};
  static const NavAction more{.Label = "全部标签", .Icon = "tag"};
  static const NavCollapse open{.Collapsed = false, .Label = "收起"};
  static const NavStatusIcon lock{.Label = "已加密", .Icon = "lock", .Tone = ToneNeutral};
  SidebarNavProps p;
  p.Label = "资料库";
  p.Sections = {
      SidebarNavSection{.ID = "lib",
                        .Items = {{.ID = "all", .Label = "全部", .Icon = "history", .Count = "12,480"},
                                  {.ID = "pins", .Label = "收藏", .Icon = "pin", .Count = "36"},
                                  {.ID = "images", .Label = "图片", .Icon = "image", .Count = "1,204"},
                                  {.ID = "files", .Label = "文件", .Icon = "file", .Badge = "3"},
                                  {.ID = "secrets", .Label = "敏感内容", .Icon = "shield",
                                   .Muted = true, .StatusIcon = &lock}}},
      SidebarNavSection{.ID = "tags", .Title = "标签", .Count = "4", .Separator = true,
                        .Items = {{.ID = "t-work", .Label = "工作", .Swatch = "blue"},
                                  {.ID = "t-home", .Label = "Home 🏠", .Swatch = "#F97316"},
                                  {.ID = "t-code", .Label = "代码片段", .Accent = true,
                                   .Swatch = "lime"}},
                        .Action = &add, .More = &more, .Collapse = &open},
      SidebarNavSection{.ID = "devs", .Title = "设备",
                        .Items = {{.ID = "d-mac", .Label = "MacBook Pro", .Status = &kOnline},
                                  {.ID = "d-phone", .Label = "Pixel 8", .Indicator = &kWarn}}}};
  return p;
}

void Toolbar(const Kit& kit, gui::Ui& ui) {
  ToolbarIconButton(kit, ui, {.Icon = "retry", .Label = "刷新"}, "refresh");
  ToolbarQuietButton(kit, ui, "筛选", {.Icon = "filter", .Hint = "F"}, "filter");
  ToolbarIconMenu(kit, ui,
                  {.Entries = {MenuEntry{.ID = "export", .Label = "导出", .Icon = "download"},
                               MenuSeparator(),
                               MenuEntry{.ID = "clear", .Label = "清空历史", .Icon = "delete",
                                         .Destructive = true}},
                   .Icon = "more",
                   .Label = "更多"},
                  "more");
}

void SearchBox(const Kit& kit, gui::Ui& ui) {
  gui::El box = ui.Row("search-sample");
  box.Height(30).Width(260).MinWidth(0).Padding(0, 10).Gap(6).Radius(8).AlignItems(
      gui::Align::kCenter);
  box.Background(kit.Color("background-secondary-default")).Border(1, kit.Color("separator-border"));
  box.Children([&] {
    kit.Icon(ui, "search", 14, "ic").TextColor(kit.Color("text-tertiary"));
    ui.Text("搜索历史 Search history", "t").FontSize(13).SingleLine().TextColor(
        kit.Color("text-tertiary"));
  });
}

}  // namespace

void NavPage(gui::Ui& ui, GalleryState& s, const Kit& kit) {
  Title(kit, ui, "Split view, activity rail, sidebar, toolbar");
  Frame(kit, ui, "split-sample", 1120, 430, [&] {
    SplitViewProps p;
    p.Title = "历史";
    p.Subtitle = "12,480 项";
    p.ToolbarLoading = true;
    p.ActivityRail = [&] {
      ActivityRail(kit, ui,
                   ActivityRailProps{.Label = "工作区",
                                     .Primary = RailPrimary("history"),
                                     .Secondary = {{.ID = "settings", .Label = "设置",
                                                    .Icon = "settings"}}});
    };
    p.Sidebar = [&] {
      SidebarNavProps sp = LibrarySidebar();
      SidebarNav(kit, ui, &s.nav, sp).Grow(1);
    };
    p.SidebarHidden = &s.sidebar_hidden;
    p.SidebarToggleLabel = "边栏";
    p.SidebarToggleHint = "Ctrl+B";
    p.Search = [&] { SearchBox(kit, ui); };
    p.Toolbar = [&] { Toolbar(kit, ui); };
    p.Drawer = [&] {
      ui.Column("drawer-content").Padding(16).Gap(8).Children([&] {
        kit.Text(ui, "详情 Detail", TextStyle{.Kind = TextHeadline, .Strong = true});
        kit.Text(ui, "抽屉从右侧滑入。The drawer slides in from the trailing edge.",
                 TextStyle{.Kind = TextBody2, .Tone = TextSecondary});
      });
    };
    p.DrawerOpen = true;
    p.DrawerWidth = 300;
    p.DrawerInset = 10;
    SplitView(kit, ui, p, [&] {
      ui.Column("split-page").Grow(1).Padding(20).Gap(8).Children([&] {
        kit.Text(ui, "页面内容 Page content", TextStyle{.Kind = TextTitle});
        kit.Text(ui, "剪贴板历史在这里。Clipboard history goes here. 📋",
                 TextStyle{.Kind = TextBody2, .Tone = TextSecondary});
      });
    });
  });
  gui::El row = ui.Row("nav-row");
  row.Gap(18).AlignItems(gui::Align::kStart);
  row.Children([&] {
    Frame(kit, ui, "floating-sample", 520, 300, [&] {
      SplitViewProps p;
      p.Title = "设备";
      p.SearchCentered = true;
      p.Search = [&] { SearchBox(kit, ui); };
      p.Sidebar = [&] {
        SidebarNavProps sp = LibrarySidebar();
        SidebarNav(kit, ui, &s.nav, sp).Grow(1);
      };
      p.SidebarOverlay = true;
      p.SidebarHidden = &s.floating_hidden;
      p.SidebarToggleLabel = "边栏";
      p.DetailOpen = &s.detail_open;
      p.BackLabel = "返回";
      SplitView(kit, ui, p, [&] { ui.Box("floating-page").Grow(1); });
    });
    Frame(kit, ui, "compact-sample", 64, 300, [&] {
      SidebarNavProps sp = LibrarySidebar();
      sp.Sections[1].Icon = "tag";
      sp.Compact = true;
      sp.FooterItems = {{.ID = "settings", .Label = "设置", .Icon = "settings"}};
      SidebarNav(kit, ui, &s.compact_nav, sp);
    });
    ui.Column("strip-col").Gap(12).Children([&] {
      Frame(kit, ui, "strip-sample", 360, 56, [&] {
        ActivityRail(kit, ui,
                     ActivityRailProps{.Primary = RailPrimary("devices"),
                                       .Secondary = {{.ID = "settings", .Label = "设置",
                                                      .Icon = "settings"}},
                                       .Strip = true});
      });
      Frame(kit, ui, "footer-sample", 260, 200, [&] {
        static const NavPlaceholder empty{.Text = "还没有收藏的内容。"};
        SidebarNavProps sp;
        sp.Label = "设置";
        sp.Sections = {SidebarNavSection{
            .ID = "empty", .Title = "收藏夹",
            .Placeholder = &empty}};
        sp.FooterCard = true;
        sp.FooterItems = {{.ID = "help", .Label = "帮助", .Icon = "info"},
                          {.ID = "update", .Label = "更新", .Icon = "update", .Badge = "1"},
                          {.ID = "settings", .Label = "设置", .Icon = "settings",
                           .ShortcutHint = "Ctrl+,"}};
        SidebarNav(kit, ui, &s.nav, sp).Grow(1);
      });
    });
  });
}

void TransferSample(gui::Ui& ui, GalleryState& s, const Kit& kit);

void PanelsPage(gui::Ui& ui, GalleryState& s, const Kit& kit) {
  std::vector<ActionDockTarget> few = {{.ID = "mac", .Name = "MacBook Pro", .Online = true},
                                       {.ID = "phone", .Name = "Pixel 8", .Online = false}};
  std::vector<ActionDockTarget> many = {
      {.ID = "mac", .Name = "MacBook Pro", .Online = true, .LinkTag = "P2P"},
      {.ID = "win", .Name = "办公室 PC", .Online = true, .LinkTag = "在线"},
      {.ID = "phone", .Name = "Pixel 8", .Online = false, .LinkTag = "中转待取"},
      {.ID = "pad", .Name = "iPad Air", .Online = false, .LinkTag = "中转待取", .Disabled = true},
      {.ID = "linux", .Name = "家里的 Linux 台式机", .Online = true, .LinkTag = "P2P"}};
  std::vector<MenuEntry> more = {MenuEntry{.ID = "tag", .Label = "添加标签", .Icon = "tag"}};
  auto dock = [&](gui::Key key, float h, ActionDockProps p) {
    gui::El box = ui.Box(key);
    box.Size(520, h).Shrink(0).Radius(12).Background(kit.WorkspaceCanvas()).Border(
        1, kit.Color("separator-border"));
    box.Children([&] {
      p.Floating = true;
      p.CopyShortcut = "↩";
      p.QuickSendPrefix = "发给 ";
      p.RecentLabel = "最近";
      p.ShowPin = true;
      p.PinLabel = "收藏";
      p.MoreLabel = "更多动作";
      p.MoreMenu = more;
      ActionDock(kit, ui, p);
    });
  };
  gui::El cols = ui.Row("panel-cols");
  cols.Gap(18).AlignItems(gui::Align::kStart);
  cols.Children([&] {
    ui.Column("transfer-col").Gap(12).Width(520).Children([&] {
      Title(kit, ui, "Transfer centre");
      TransferSample(ui, s, kit);
    });
    ui.Column("dock-col").Gap(8).Children([&] {
      Title(kit, ui, "Action dock");
      dock("dock-idle", 64, {.LastTargetID = "mac", .Targets = few, .PickerOpen = &s.dock_picker});
      dock("dock-copied", 64, {.Copied = true, .Targets = few, .Pinned = true});
      dock("dock-inline", 64, {.Targets = few, .PickerOpen = &s.inline_picker});
      dock("dock-sending", 64,
           {.Targets = few,
            .Transfer = {.Sending = true, .Progress = 64, .CanCancel = true}});
      dock("dock-sent", 64, {.Targets = few, .Transfer = {.SentLabel = "已发送到 MacBook Pro"}});
      dock("dock-failed", 64,
           {.Targets = few, .Transfer = {.ErrorLabel = "发送失败：设备离线", .RetryLabel = "重试"}});
      dock("dock-sheet", 300,
           {.LastTargetID = "win", .Targets = many, .PickerOpen = &s.sheet_picker});
    });
  });
}

void TransferSample(gui::Ui& ui, GalleryState& s, const Kit& kit) {
  gui::El area = ui.Box("transfer-area");
  area.Size(520, 500).Shrink(0).Padding(12);
  area.Children([&] {
    TransferCenterProps p;
    p.Visible = true;
    p.CompactStrip = true;  // opens below the trigger
    p.Open = &s.transfers_open;
    p.Filter = &s.transfer_filter;
    p.Title = "传输";
    p.CountLabel = "2 进行中";
    p.ActiveCount = 2;
    p.TotalCount = 4;
    p.DoneCount = 1;
    p.Direction = TransferDirectionBoth;
    p.Tone = ToneInfo;
    p.Progress = 58;
    p.Badge = "2";
    p.BadgeTone = ToneInfo;
    p.FooterLeft = "2 个任务进行中";
    p.CancelAllLabel = "全部取消";
    p.OnCancelAll = [] {};
    p.OnCancelTask = [](const std::string&) {};
    p.OnRetryTask = [](const std::string&) {};
    p.OnRemoveTask = [](const std::string&) {};
    p.OnClearFinished = [] {};
    p.Tasks = {
        {.ID = "r1", .Direction = TransferDirectionReceive, .Kind = TransferKindImage,
         .Title = "屏幕截图 2026-12-15.png", .StatusText = "58%", .StatusTone = ToneInfo,
         .Subtitle = "来自 Pixel 8", .Progress = 58, .MetaLeft = "2.4 MB / 4.1 MB",
         .MetaRight = "1.2 MB/s", .CanCancel = true},
        {.ID = "s1", .Direction = TransferDirectionSend, .Kind = TransferKindFolder,
         .Title = "项目资料 Project files", .StatusText = "1/3", .StatusTone = ToneInfo,
         .Targets = {{.ID = "mac", .Name = "MacBook Pro", .Status = "已送达", .Tone = ToneSuccess,
                      .Progress = 100},
                     {.ID = "win", .Name = "办公室 PC", .Status = "72%", .Tone = ToneInfo,
                      .Progress = 72},
                     {.ID = "pad", .Name = "iPad Air", .Status = "排队中", .Progress = 0,
                      .Muted = true, .Queued = true}},
         .CanCancel = true},
        {.ID = "s2", .Direction = TransferDirectionSend, .Kind = TransferKindText,
         .State = TransferStateFailed, .Title = "会议纪要.txt", .StatusText = "失败",
         .StatusTone = ToneDanger,
         .Targets = {{.ID = "phone", .Name = "Pixel 8", .Status = "失败", .Tone = ToneDanger,
                      .Progress = 3, .Reason = "对方设备离线 The device is offline"}},
         .CanRetry = true, .RetryLabel = "重试", .CanRemove = true},
        {.ID = "r2", .Direction = TransferDirectionReceive, .Kind = TransferKindFile,
         .State = TransferStateDone, .Title = "invoice.pdf", .StatusText = "完成",
         .StatusTone = ToneSuccess, .MetaLeft = "812 KB", .CanRemove = true}};
    TransferCenter(kit, ui, p);
  });
}

void SheetsPage(gui::Ui& ui, GalleryState& s, const Kit& kit) {
  gui::El cols = ui.Row("sheet-cols");
  cols.Gap(18).AlignItems(gui::Align::kStart);
  cols.Children([&] {
    Frame(kit, ui, "settings-sample", 560, 680, [&] {
      SettingsContent(kit, ui, "设置", [&] {
        SettingsGroup(
            kit, ui, "通用", [&] { kit.Button(ui, "重置", ButtonProps{.Size = SizeSmall}); },
            "关闭后，新设备需要手动配对。", [&] {
              SettingsRow(kit, ui, "开机时启动", "登录后在后台保持剪贴板同步", false,
                          [&] {
                            ui.Box("beta").Padding(1, 6).Radius(6)
                                .Background(kit.Color("status-blue-background"))
                                .Children([&] {
                                  ui.Text("Beta", "t").FontSize(11).TextColor(
                                      kit.Color("status-blue-text"));
                                });
                          },
                          [&] { kit.Base().Switch(ui, &s.setting_on, {}); });
              SettingsRow(kit, ui, "历史保留", "Keep history for 30 days", true, {},
                          [&] { kit.Button(ui, "30 天", ButtonProps{.Size = SizeSmall}); });
              SettingsRow(kit, ui, "", "", false, {}, [&] {
                kit.Button(ui, "导出全部历史", ButtonProps{.Variant = ButtonPrimary});
              });
            });
        SettingsGroup(kit, ui, "详情 Detail header", {}, "", [&] {
          ui.Box("detail-sample").Padding(12, 16).Children([&] {
            DetailHeader(kit, ui, "收藏", "", "删除", [&] {
              kit.Text(ui, "会议纪要.txt", TextStyle{.Kind = TextHeadline, .Strong = true});
              ui.Box("dh-spacer").Grow(1);
            }).Row.Grow(1);
          });
        });
      });
    });
    ui.Column("delivery-col").Gap(12).Width(520).Children([&] {
      Title(kit, ui, "Delivery card");
      DeliveryCard(kit, ui,
                   DeliveryCardProps{
                       .EntryID = "e1", .Title = "送达情况", .Summary = "已送达 2/4",
                       .Tone = ToneInfo, .DefaultOpen = true,
                       .Targets = {{.ID = "mac", .Label = "MacBook Pro", .Icon = "desktop",
                                    .Status = "已确认", .Tone = ToneSuccess, .Confirmed = true},
                                   {.ID = "phone", .Label = "Pixel 8", .Icon = "phone",
                                    .Status = "传输中", .Tone = ToneInfo, .Active = true,
                                    .Value = 46, .Bytes = "1.2 MB / 2.6 MB"},
                                   {.ID = "drive", .Label = "云盘 Drive", .Icon = "globe",
                                    .External = true, .ChannelLabel = "渠道", .Status = "已送达",
                                    .Tone = ToneSuccess},
                                   {.ID = "pad", .Label = "iPad Air", .Icon = "tablet",
                                    .Status = "失败", .Tone = ToneDanger, .Reason = "设备离线",
                                    .Retryable = true, .RetryTarget = "pad"}}});
      DeliveryCard(kit, ui,
                   DeliveryCardProps{.EntryID = "e2", .Summary = "同步到 2 个渠道", .Tone = ToneWarning,
                                     .Targets = {{.ID = "a", .Label = "Slack", .Tone = ToneWarning},
                                                 {.ID = "b", .Label = "Notion",
                                                  .Tone = ToneSuccess}}});
      DeliveryCard(kit, ui,
                   DeliveryCardProps{.EntryID = "e3", .FallbackLabel = "同步状态：",
                                     .FallbackValue = "仅本机", .FallbackTone = ToneNeutral});
    });
    Sheet(kit, ui, [&] {
      kit.Text(ui, "为常用内容添加标签，便于搜索。Tags make items easy to find.",
               TextStyle{.Kind = TextBody2, .Tone = TextSecondary});
    },
          SheetProps{.Size = 2, .Open = &s.sheet_open, .Title = "管理标签", .DoneLabel = "完成"});
  });
}

}  // namespace zuvi::gallery
