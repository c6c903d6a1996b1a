// The appearance page: colour mode cards with their small previews, and the window frame.
#include "app/desktop/internal/desktopui/workspaces/settings/appearance.h"
#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/pages.h"
#include "app/desktop/internal/desktopui/workspaces/settings/rows.h"
#include "app/desktop/internal/desktopui/workspaces/settings/tray_picker.h"
#include "app/desktop/internal/desktopui/workspaces/settings/widgets.h"
#include "app/desktop/vadorir/kit.h"

namespace zuvi::desktopui::settings {
namespace {

struct ModeCard {
  std::string_view value, label, hint;
};
constexpr ModeCard kModes[] = {
    {"system", "跟随系统", "自动匹配操作系统外观"},
    {"light", "浅色", "始终使用明亮界面"},
    {"dark", "深色", "始终使用低眩光深色"},
};

gui::El Bar(gui::Ui& ui, gui::Length width, gui::Color color) {
  gui::El bar = ui.Box();
  bar.Width(width).Height(gui::Length::Px(5)).Radius(2).Background(color).Shrink(0);
  return bar;
}

void Pane(gui::Ui& ui, const PreviewPalette& p, bool sidebar) {
  ui.Row().Grow(1).Basis(gui::Length::Px(0)).Children([&] {
    if (sidebar) {
      ui.Column("sidebar")
          .Width(gui::Length::Px(42))
          .Padding(6, 5)
          .Gap(4)
          .Background(p.sidebar)
          .Shrink(0)
          .Children([&] {
            ui.Row("dots").Gap(3).Margin(gui::Insets{.bottom = 2}).Children([&] {
              for (int i = 0; i < 3; ++i) ui.Box().Size(4, 4).Radius(2).Background(p.dots);
            });
            Bar(ui, gui::Pct(100), p.accent);
            Bar(ui, gui::Length::Px(24), p.line);
            Bar(ui, gui::Length::Px(18), p.line);
          });
      ui.Box("separator").Width(gui::Length::Px(1)).Background(p.separator).Shrink(0);
    }
    ui.Column("main").Grow(1).Padding(7, 6).Background(p.content).Children([&] {
      ui.Column("card")
          .Grow(1)
          .Padding(5)
          .Gap(4)
          .Radius(4)
          .Background(p.card)
          .Border(1, p.card_border)
          .Children([&] {
            if (sidebar) {
              Bar(ui, gui::Length::Px(42), p.line);
              Bar(ui, gui::Pct(100), p.line);
              Bar(ui, gui::Length::Px(30), p.line);
            } else {
              Bar(ui, gui::Length::Px(36), p.accent);
              Bar(ui, gui::Pct(100), p.line);
            }
          });
    });
  });
}

bool ModeCards(PageFrame& f, bool looks_busy) {
  ViewState& v = f.v;
  bool changed = false;
  f.ui.Row("modes")
      .Wrap()
      .Padding(14, 16)
      .Gap(12)
      .MinWidth(gui::Length::Px(0))
      .Background(f.kit.LayTok().Card)
      .Children([&] {
        for (const ModeCard& m : kModes) {
          bool selected = f.cfg.desktop.color_mode == m.value;
          gui::El card = f.ui.Button(gui::Key::Item(m.value));
          card.Basis(gui::Length::Px(170)).Grow(1).MinWidth(gui::Length::Px(150)).Padding(10);
          card.Radius(11).Disabled(looks_busy).AutoDim(false);
          card.AccessibleName(Tr(v, m.label)).Selected(selected);
          card.FocusRing(gui::FocusRing{.color = f.kit.Color("border-focus-ring"), .offset = 2});
          gui::Color border = f.kit.Color("border-button-default");
          if (selected) {
            card.Background(SelectedChoiceFill(f.kit, f.dark));
            border = f.kit.Color("accent-500");
          } else {
            card.Background(f.kit.SubtleCardSurface());
            if (!looks_busy && card.Hovered()) border = f.kit.Color("border-button-hover");
          }
          card.Border(1, border);
          card.Children([&] {
            f.ui.Column("content").Gap(9).Children([&] {
              ThemeMiniPreview(f.ui, m.value);
              f.ui.Row("label-row")
                  .AlignItems(gui::Align::kCenter)
                  .Justify(gui::Justify::kSpaceBetween)
                  .Gap(6)
                  .Padding(0, 2)
                  .Children([&] {
                    f.ui.Column("labels").Grow(1).Gap(1).MinWidth(gui::Length::Px(0)).Children([&] {
                      f.kit.Text(
                          f.ui, Tr(v, m.label),
                          {.Kind = desktopkit::TextBody, .Strong = true, .SingleLine = true});
                      f.kit.Text(f.ui, Tr(v, m.hint),
                                 {.Kind = desktopkit::TextCaption,
                                  .Tone = desktopkit::TextSecondary,
                                  .SingleLine = true});
                    });
                    gui::El mark = f.ui.Box("mark");
                    mark.Size(18, 18).Radius(9).Shrink(0).Center().AccessibilityHidden(true);
                    if (selected) {
                      mark.Background(f.kit.Color("accent-500")).Children([&] {
                        f.ui.Text("✓", "check")
                            .FontSize(11)
                            .FontWeight(gui::FontWeight::kBold)
                            .TextColor(f.kit.Color("text-white"));
                      });
                    } else {
                      mark.Border(1.5f, f.kit.Color("border-button-default"));
                    }
                  });
            });
          });
          if (card.Clicked() && EditsAccepted(v) && !selected) {
            f.cfg.desktop.color_mode = std::string(m.value);
            changed = true;
          }
        }
      });
  return changed;
}

}  // namespace

PreviewPalette PreviewPaletteOf(bool dark) {
  using gui::Color;
  if (dark) {
    return {Color{20, 20, 23, 255}, Color{43, 43, 50, 255},   Color{30, 30, 34, 255},
            Color{59, 59, 68, 255}, Color{77, 160, 255, 255}, Color{39, 39, 45, 255},
            Color{53, 53, 61, 255}, Color{120, 120, 128, 115}};
  }
  return {Color{242, 242, 245, 255}, Color{226, 226, 231, 255}, Color{255, 255, 255, 255},
          Color{212, 212, 220, 255}, Color{43, 127, 255, 255},  Color{247, 247, 250, 255},
          Color{229, 229, 234, 255}, Color{136, 136, 136, 115}};
}

void ThemeMiniPreview(gui::Ui& ui, std::string_view mode) {
  gui::El preview = ui.Row("preview");
  preview.Width(gui::Pct(100)).Height(gui::Length::Px(74)).Radius(7).Clip();
  preview.Border(1, gui::Color{128, 128, 140, 61}).AccessibilityHidden(true);
  preview.Children([&] {
    if (mode == "system") {
      Pane(ui, PreviewPaletteOf(false), true);
      Pane(ui, PreviewPaletteOf(true), false);
    } else {
      Pane(ui, PreviewPaletteOf(mode == "dark"), true);
    }
  });
}

void AppearancePage(PageFrame& f) {
  ViewState& v = f.v;
  bool looks_busy = LooksBusy(v);
  KeyedGroup(
      f.kit, f.ui, "color-mode", Tr(v, "颜色模式"),
      [&] {
        SettingsPill(f.ui, f.kit, Tr(v, "实时生效 · 同步全角色"), desktopkit::ToneInfo, false);
      },
      Tr(v, "同步应用到主窗口、首次引导与快捷面板，无需重启。"),
      [&] {
        if (ModeCards(f, looks_busy)) f.changed = true;
      });
  if (TrayIconPicker(f, &f.cfg.desktop.tray_icon, looks_busy, !EditsAccepted(v))) {
    f.changed = true;
  }
  KeyedGroup(f.kit, f.ui, "window", Tr(v, "窗口"), nullptr, "", [&] {
    std::optional<bool> created = v.window_frame;
    bool& frame = f.cfg.desktop.system_window_frame;
    KeyedRow(
        f.kit, f.ui, "system-frame", Tr(v, "使用系统原生边框"),
        Tr(v, "关闭并重新打开主窗口后生效。"), false,
        [&] {
          if (created && *created != frame) {
            f.ui.NextKey("reopen-pill");
            SettingsPill(f.ui, f.kit, Tr(v, "需重开窗口"), desktopkit::ToneWarning, false);
          }
        },
        [&] {
          gui::El sw = f.kit.Base().Switch(
              f.ui, &frame,
              vadorir::SwitchSpec{
                  .Label = Tr(v, "使用系统原生边框"), .LabelHidden = true, .Disabled = looks_busy});
          if (sw.Changed() && EditsAccepted(v)) f.changed = true;
        });
  });
}

}  // namespace zuvi::desktopui::settings
