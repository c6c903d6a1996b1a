#include "app/desktop/internal/desktopui/workspaces/history/empty/widgets.h"

namespace zuvi::desktopui::historyempty {
namespace {

using gui::Align;
using gui::Length;

}  // namespace

void EmptySquircleBadge(gui::Ui& ui, const desktopkit::Kit& kit, std::string_view icon,
                        const BadgeTone& tone, const EmptyPalette& p) {
  ui.Box()
      .Size(Length::Px(52), Length::Px(52))
      .Margin(gui::Insets{.bottom = 16})
      .Shrink(0)
      .AccessibilityHidden(true)
      .Children([&] {
        ui.Box("tile")
            .Size(gui::Pct(100), gui::Pct(100))
            .Radius(15)
            .Center()
            .Background(tone.tile)
            .Border(1, tone.border)
            .Children([&] { kit.Icon(ui, icon, 24).TextColor(tone.icon); });
        if (!tone.pip) return;
        // The ring takes the page's colour so that the pip reads as cut out of the tile.
        ui.Box("pip")
            .Absolute({}, {}, Length::Px(-3), Length::Px(-3))
            .Size(Length::Px(16), Length::Px(16))
            .Radius(8)
            .Center()
            .Background(p.canvasBg)
            .Children([&] {
              ui.Box("dot").Size(Length::Px(9), Length::Px(9)).Radius(4.5f).Background(*tone.pip);
            });
      });
}

void EmptyTitleText(gui::Ui& ui, std::string_view text, const EmptyPalette& p) {
  ui.Box().MaxWidth(Length::Px(420)).Children([&] {
    ui.Text(text)
        .Role(gui::Role::kHeading)
        .FontSize(17)
        .FontWeight(600)
        .TextColor(p.textPrimary)
        .TextAlign(gui::TextAlign::kCenter);
  });
}

void EmptyDescText(gui::Ui& ui, std::string_view text, const EmptyPalette& p) {
  ui.Box().MaxWidth(Length::Px(444)).Margin(gui::Insets{.top = 7}).Children([&] {
    ui.Text(text).FontSize(13).TextColor(p.textSecondary).TextAlign(gui::TextAlign::kCenter);
  });
}

void EmptyKeycap(gui::Ui& ui, std::string_view text, const EmptyPalette& p) {
  ui.Box()
      .Padding(3, 6)
      .Radius(5)
      .Shrink(0)
      .AccessibilityHidden(true)
      .Background(p.surfaceBg)
      .Border(1, p.borderStrong)
      .Shadow(gui::Shadow{.x = 0, .y = 1, .blur = 0, .spread = 0, .color = p.sep})
      .Children([&] {
        ui.Text(text).FontSize(11).FontWeight(500).TextColor(p.textPrimary).SingleLine();
      });
}

void EmptyGuideStaticRow(gui::Ui& ui, const desktopkit::Kit& kit, std::string_view icon,
                         std::string_view title, std::string_view subtitle, const EmptyPalette& p,
                         std::string_view keycap) {
  ui.Row().Width(gui::Pct(100)).Padding(11, 14).Gap(12).AlignItems(Align::kCenter).Children([&] {
    ui.Box("ic")
        .Size(Length::Px(32), Length::Px(32))
        .Radius(8)
        .Center()
        .Shrink(0)
        .AccessibilityHidden(true)
        .Background(p.guideBg)
        .Border(1, p.guideBorder)
        .Children([&] { kit.Icon(ui, icon, 15).TextColor(p.textSecondary); });
    ui.Column("body").Grow(1).MinWidth(Length::Px(0)).Gap(2).Children([&] {
      ui.Text(title, "t").FontSize(12.5f).FontWeight(600).TextColor(p.textPrimary).SingleLine();
      ui.Text(subtitle, "s").FontSize(11.5f).TextColor(p.textSecondary);
    });
    if (!keycap.empty()) {
      ui.NextKey("kbd");
      EmptyKeycap(ui, keycap, p);
    }
  });
}

gui::El EmptyActionButton(gui::Ui& ui, const desktopkit::Kit& kit, gui::Key key,
                          std::string_view label, std::string_view icon, std::string_view hint,
                          const EmptyPalette& p, ButtonStyle style) {
  gui::El b = ui.Button(key);
  bool hover = b.Hovered();
  gui::Color text = p.textPrimary;
  b.Height(Length::Px(32))
      .Padding(0, 14)
      .Radius(8)
      .Gap(6)
      .AlignItems(Align::kCenter)
      .Justify(gui::Justify::kCenter)
      .AccessibleName(label)
      .FocusRing(gui::FocusRing{.color = kit.Color("border-focus-ring"), .width = 2, .offset = 2});
  switch (style) {
    case ButtonStyle::kPrimary: {
      gui::Color bg = kit.Color(hover ? "accent-600" : "accent-500");
      b.Background(bg).Border(1, bg);
      text = kit.Color("text-white");
      break;
    }
    case ButtonStyle::kQuiet:
      if (hover) b.Background(p.rowHoverBg);
      text = hover ? p.textPrimary : p.textSecondary;
      break;
    case ButtonStyle::kDefault:
      b.Background(hover ? p.subtleBg : p.surfaceBg)
          .Border(1, hover ? p.borderHover : p.borderStrong);
      if (!kit.Dark) {
        b.Shadow(gui::Shadow{.y = 1, .blur = 2, .color = gui::Color{0, 0, 0, 10}});
      }
      break;
  }
  b.Children([&] {
    if (!icon.empty()) kit.Icon(ui, icon, 14, "ic").TextColor(text).AccessibilityHidden(true);
    ui.Text(label, "lbl").FontSize(12.5f).FontWeight(500).TextColor(text).SingleLine();
    if (hint.empty()) return;
    bool primary = style == ButtonStyle::kPrimary;
    ui.Box("kbd")
        .Padding(1, 5)
        .Radius(4)
        .AccessibilityHidden(true)
        .Background(primary ? gui::Color{255, 255, 255, 0x33} : p.mutedFill)
        .Children([&] {
          ui.Text(hint)
              .FontSize(10.5f)
              .FontWeight(500)
              .TextColor(primary ? kit.Color("text-white") : p.textSecondary)
              .SingleLine();
        });
  });
  return b;
}

}  // namespace zuvi::desktopui::historyempty
