#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/widgets/previews/card_common.h"
#include "app/desktop/internal/desktopui/widgets/previews/color.h"

namespace zuvi::desktopui::previews {

void RenderColorPreview(const CardContext& c, const Entry& e, const builtinpreview::RGBColor& rgb) {
  gui::Ui& ui = c.ui;
  ViewState& v = c.v;
  ColorForms forms = ColorFormsOf(rgb);
  bool light = LightTone(ColorLuminance(rgb.rgb[0], rgb.rgb[1], rgb.rgb[2]));
  gui::Color ink = light ? kInkOnLight : kInkOnDark;
  gui::Color fill = light ? gui::Color{0, 0, 0, 0x14} : gui::Color{255, 255, 255, 0x2E};
  gui::Color edge = light ? gui::Color{0, 0, 0, 0x24} : gui::Color{255, 255, 255, 0x3D};
  std::string title = ColorCardTitle(e.text, rgb, Tr(v, "颜色"));

  CardFrame(c, "color-preview", [&] {
    ui.Column("swatch")
        .Width(gui::Pct(100))
        .Height(gui::Length::Px(124))
        .Padding(12, 14)
        .Background(gui::Color{rgb.rgb[0], rgb.rgb[1], rgb.rgb[2], 255})
        .AccessibleName(forms.hex)
        .Children([&] {
          ui.Row("swatch-top").Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
            ui.Box("badge").Padding(3, 8).Radius(999).Background(fill).Border(1, edge).Children(
                [&] {
                  ui.Text(title, "badge-text")
                      .FontSize(11)
                      .FontWeight(600)
                      .TextColor(ink)
                      .SingleLine();
                });
            ui.Box().Grow(1);
            ui.Text(Tr(v, light ? "浅色" : "深色"), "tone")
                .FontSize(11)
                .FontWeight(500)
                .TextColor(ink.WithAlpha(0.82f))
                .SingleLine();
          });
          ui.Box().Grow(1);
          ui.Text(forms.hex, "hero-hex")
              .FontSize(22)
              .FontWeight(700)
              .FontFamily("monospace")
              .TextColor(ink)
              .SingleLine();
        });
    ui.Box().Width(gui::Pct(100)).Height(gui::Length::Px(1)).Background(c.p.border);
    struct Row {
      const char* label;
      const std::string& shown;
      const std::string& copied;
    } rows[] = {{"HEX", forms.hex, forms.hex},
                {"RGB", forms.rgb, forms.rgb},
                {"HSL", forms.hsl_shown, forms.hsl_copied}};
    ui.Column("formats").Background(c.p.strip).AlignItems(gui::Align::kStretch).Children([&] {
      for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        if (i > 0) {
          ui.Box().Width(gui::Pct(100)).Height(gui::Length::Px(1)).Background(c.p.border);
        }
        gui::El row = ui.Row(r.label);
        row.Padding(gui::Insets{8, 12, 8, 14}).Gap(10).AlignItems(gui::Align::kCenter);
        row.Children([&] {
          ui.Text(r.label, "lbl")
              .Width(gui::Length::Px(36))
              .FontSize(11)
              .FontWeight(600)
              .TextColor(c.kit.Color("text-tertiary"))
              .SingleLine()
              .Shrink(0);
          ui.NextKey("val");
          c.kit
              .Text(ui, r.shown, desktopkit::TextStyle{.Kind = desktopkit::TextBody2, .Mono = true})
              .Grow(1)
              .MinWidth(gui::Length::Px(0));
          std::string tip = TrFormat(v, "复制 %s", r.label);
          if (CardButton(c, "copy", "", desktopkit::ButtonQuiet, "copy", tip)) {
            CopyPreviewText(ui, v, c.hooks, r.copied, TrFormat(v, "已复制 %s", r.label));
          }
        });
      }
    });
  });
}

}  // namespace zuvi::desktopui::previews
