#include <string>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live_state.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/pages.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/sample.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/widgets.h"
#include "internal/desktopkeys/desktopkeys.h"

namespace zuvi::desktopui::historyempty {
namespace {

// The quick panel's global shortcut as configured (its default until the configuration is
// read); several bindings are joined by " / ".
std::string QuickPanelKeys(const ViewState& v) {
  const config::Desktop desktop =
      v.live && v.live->loaded ? v.live->config.config.desktop : config::Desktop{};
  const desktopkeys::Action* action = desktopkeys::FindAction(desktopkeys::kToggleQuickPanel);
  if (!action) return desktop.quick_panel_shortcut;
  std::string out;
  for (const std::string& binding :
       desktopkeys::EffectiveBindings(*action, desktop.shortcuts, desktop.quick_panel_shortcut)) {
    if (!out.empty()) out += " / ";
    out += binding;
  }
  return out;
}

using gui::Align;
using gui::Length;

constexpr float kGhostTurnDeg = 7;

// The pattern's "%d"s filled in order.
std::string FillNumbers(std::string pattern, int first, int second) {
  size_t from = 0;
  for (int n : {first, second}) {
    size_t at = pattern.find("%d", from);
    if (at == std::string::npos) break;
    std::string digits = std::to_string(n);
    pattern.replace(at, 2, digits);
    from = at + digits.size();
  }
  return pattern;
}

void Emblem(const PageContext& c) {
  gui::Ui& ui = c.ui;
  const EmptyPalette& p = c.p;
  ui.Box("canvas-emblem")
      .Size(Length::Px(112), Length::Px(74))
      .Margin(gui::Insets{.bottom = 18})
      .Shrink(0)
      .AccessibilityHidden(true)
      .Children([&] {
        auto ghost = [&](gui::Key key, bool left) {
          gui::El g = ui.Box(key);
          if (left) {
            g.Absolute(Length::Px(4), Length::Px(14));
          } else {
            g.Absolute({}, Length::Px(16), Length::Px(4));
          }
          g.Size(Length::Px(68), Length::Px(46))
              .Radius(10)
              .Rotate(left ? -kGhostTurnDeg : kGhostTurnDeg)
              .Opacity(0.78f)
              .Background(p.ghostBg)
              .Border(1, p.ghostBorder);
        };
        ghost("ghost-l", true);
        ghost("ghost-r", false);
        gui::Color bar = c.kit.Dark ? gui::Color{255, 255, 255, 0x24} : p.mutedFill;
        ui.Column("front")
            .Absolute(Length::Px(17), Length::Px(4))
            .Size(Length::Px(78), Length::Px(58))
            .Radius(12)
            .Center()
            .Gap(6)
            .Background(p.frontBg)
            .Border(1, p.frontBorder)
            .Shadow(gui::Shadow{.y = 6, .blur = 18, .color = p.frontShadow})
            .Children([&] {
              ui.Box("cat")
                  .Size(Length::Px(24), Length::Px(24))
                  .Radius(6)
                  .Clip()
                  .Shrink(0)
                  .Background(gui::Color::Rgb(0x111114))
                  .Children([&] {
                    ui.Image(Logo())
                        .Size(Length::Px(24), Length::Px(24))
                        .ImageFit(gui::ImageFit::kContain)
                        .AccessibilityHidden(true);
                  });
              ui.Column("lines")
                  .Width(Length::Px(42))
                  .Gap(3.5f)
                  .AlignItems(Align::kCenter)
                  .Children([&] {
                    ui.Box("l1").Size(Length::Px(42), Length::Px(3)).Radius(1.5f).Background(bar);
                    ui.Box("l2").Size(Length::Px(27), Length::Px(3)).Radius(1.5f).Background(bar);
                  });
            });
      });
}

void ListenPill(const PageContext& c, ViewState& v) {
  gui::Ui& ui = c.ui;
  const EmptyPalette& p = c.p;
  bool connected = v.live->connected;
  v.page_shows_connection = true;
  gui::Color status = connected ? p.okDot : p.textTertiary;
  ui.Row("listen-pill")
      .Height(Length::Px(24))
      .Padding(0, 10)
      .Radius(12)
      .Gap(6)
      .Margin(gui::Insets{.bottom = 12})
      .AlignItems(Align::kCenter)
      .Background(p.subtleBg)
      .Border(1, p.border)
      .Children([&] {
        HaloDot(ui, status);
        ui.Text(Tr(v, connected ? "正在监听本机剪贴板" : "正在连接本地服务…"), "lbl")
            .FontSize(11.5f)
            .FontWeight(500)
            .TextColor(p.textSecondary)
            .SingleLine();
      });
}

void DevicesRow(const PageContext& c, ViewState& v, int paired, int online) {
  gui::Ui& ui = c.ui;
  const EmptyPalette& p = c.p;
  bool has = paired > 0;
  std::string title = Tr(v, has ? "跨设备同步已就绪" : "关联其他设备");
  std::string subtitle =
      has ? FillNumbers(Tr(v, "已关联 %d 台设备（%d 台在线），复制后自动同步"), paired, online)
          : Tr(v, "与另一台电脑或手机配对，端到端加密同步剪贴板");
  gui::El row = ui.Button("row-devices");
  bool hover = row.Hovered();
  row.Width(gui::Pct(100))
      .Padding(11, 14)
      .Gap(12)
      .AlignItems(Align::kCenter)
      .Role(gui::Role::kButton)
      .AccessibleName(title)
      .FocusRing(gui::FocusRing{.color = c.kit.Color("border-focus-ring"), .offset = -2});
  if (hover) row.Background(p.rowHoverBg);
  row.Children([&] {
    ui.Box("ic")
        .Size(Length::Px(32), Length::Px(32))
        .Radius(8)
        .Center()
        .Shrink(0)
        .AccessibilityHidden(true)
        .Background(has ? p.guideBg : p.accentBg)
        .Border(1, has ? p.guideBorder : p.accentBorder)
        .Children(
            [&] { c.kit.Icon(ui, "devices", 15).TextColor(has ? p.textSecondary : p.accentFg); });
    ui.Column("body").Grow(1).MinWidth(Length::Px(0)).Gap(2).Children([&] {
      ui.Text(title, "t").FontSize(12.5f).FontWeight(600).TextColor(p.textPrimary).SingleLine();
      ui.Text(subtitle, "s").FontSize(11.5f).TextColor(p.textSecondary);
    });
    ui.Row("end").Gap(4).AlignItems(Align::kCenter).Shrink(0).Children([&] {
      ui.Text(Tr(v, has ? "管理" : "去关联"), "act")
          .FontSize(11.5f)
          .TextColor(p.textTertiary)
          .SingleLine();
      c.kit.Icon(ui, "chevronRight", 14, "chev")
          .TextColor(p.textTertiary)
          .AccessibilityHidden(true);
    });
  });
  if (row.Clicked()) v.page = "devices";
}

}  // namespace

void RenderEmptyFreshHistory(const PageContext& c, ViewState& v) {
  gui::Ui& ui = c.ui;
  const EmptyPalette& p = c.p;
  int paired = 0, online = 0;
  for (const Device& d : LiveRoster(v).devices) {
    if (d.id == "local") continue;
    ++paired;
    online += d.online;
  }
  Emblem(c);
  ListenPill(c, v);
  ui.NextKey("title");
  EmptyTitleText(ui, Tr(v, "还没有剪贴板历史"), p);
  ui.NextKey("desc");
  EmptyDescText(ui, Tr(v, "现在复制任意文字、代码、图片或文件，这里就会自动记录。"), p);
  ui.Column("guide-card")
      .Width(gui::Pct(100))
      .MaxWidth(Length::Px(424))
      .Margin(gui::Insets{.top = 20})
      .Radius(12)
      .Clip()
      .AlignItems(Align::kStretch)
      .Background(p.subtleBg)
      .Border(1, p.border)
      .Children([&] {
        auto sep = [&](gui::Key key) {
          ui.Box(key).Width(gui::Pct(100)).Height(Length::Px(1)).Shrink(0).Background(p.sep);
        };
        ui.NextKey("row-copy");
        EmptyGuideStaticRow(ui, c.kit, "copy", Tr(v, "复制即刻整理"),
                            Tr(v, "自动归类文本、图片与文件夹，仅保存在本机"), p, "Ctrl+C");
        sep("sep-1");
        ui.NextKey("row-quick");
        EmptyGuideStaticRow(ui, c.kit, "search", Tr(v, "随时唤起快捷面板"),
                            Tr(v, "无需切出当前应用，搜索后直接粘贴"), p, QuickPanelKeys(v));
        sep("sep-2");
        DevicesRow(c, v, paired, online);
      });
  ui.Row("actions").Margin(gui::Insets{.top = 18}).Gap(8).Wrap().Center().Children([&] {
    if (EmptyActionButton(ui, c.kit, "sample-copy", Tr(v, "复制示例试试"), "copy", "", p,
                          ButtonStyle::kDefault)
            .Clicked()) {
      TrySampleCopy(v, c.search);
    }
    if (paired > 0) return;
    if (EmptyActionButton(ui, c.kit, "import-v1", Tr(v, "从旧版导入…"), "", "", p,
                          ButtonStyle::kQuiet)
            .Clicked()) {
      if (v.live->open_migration) {
        v.live->open_migration();
      } else {
        v.page = "settings";
        v.commands.Run<cmd::ShowSettingsSection>(v, std::string_view("storage"));
      }
    }
  });
}

}  // namespace zuvi::desktopui::historyempty
