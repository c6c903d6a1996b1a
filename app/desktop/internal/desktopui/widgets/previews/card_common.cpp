#include "app/desktop/internal/desktopui/widgets/previews/card_common.h"

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::previews {

PreviewPalette DetailPreviewPalette(const desktopkit::Kit& kit, bool drawer, bool interactive) {
  PreviewPalette p;
  p.card = drawer ? kit.DrawerInnerSurface() : kit.SubtleCardSurface();
  p.strip = p.inset = drawer ? kit.CardSurface() : kit.WorkspaceCanvas();
  p.border = kit.Color("separator-border");
  p.interactive = interactive;
  return p;
}

void CopyPreviewText(gui::Ui& ui, ViewState& v, const PreviewHooks& hooks, std::string_view value,
                     std::string_view success) {
  if (value.empty()) return;
  if (hooks.copy_text) {
    if (!hooks.copy_text(value)) {
      v.toasts.Error(Tr(v, "复制失败"));
      return;
    }
  } else if (gui::TextClipboard* clip = ui.clipboard()) {
    clip->SetText(value);
  } else {
    v.toasts.Error(Tr(v, "复制失败"));
    return;
  }
  if (!success.empty()) v.toasts.Success(success);
}

gui::El CardFrame(const CardContext& c, gui::Key key, const std::function<void()>& children) {
  gui::El card = c.ui.Column(key);
  card.Width(gui::Pct(100))
      .Radius(12)
      .Clip()
      .Shrink(0)
      .Background(c.p.card)
      .Border(1, c.p.border)
      .AlignItems(gui::Align::kStretch)
      .Children(children);
  return card;
}

void TintIcon(const CardContext& c, std::string_view tint, std::string_view icon) {
  auto [bg, fg] = desktopkit::TagTint(c.kit, tint);
  c.ui.Box("icon")
      .Size(gui::Length::Px(22), gui::Length::Px(22))
      .Radius(6)
      .Center()
      .Shrink(0)
      .Background(bg)
      .Children([&] { c.kit.Icon(c.ui, icon, 12).TextColor(fg); });
}

bool CardButton(const CardContext& c, gui::Key key, std::string_view text,
                desktopkit::ButtonVariant variant, std::string_view icon, std::string_view label) {
  c.ui.NextKey(key);
  return c.kit
      .Button(c.ui, text,
              desktopkit::ButtonProps{.Variant = variant,
                                      .Size = desktopkit::SizeSmall,
                                      .Icon = std::string(icon),
                                      .Label = std::string(label),
                                      .Disabled = !c.p.interactive})
      .Clicked();
}

void Hairline(const CardContext& c) {
  c.ui.Box().Width(gui::Pct(100)).Height(gui::Length::Px(1)).Shrink(0).Background(c.p.border);
}

void FormatHero(const CardContext& c, std::string_view tint, std::string_view format,
                std::string_view title, std::string_view subtitle) {
  gui::Ui& ui = c.ui;
  auto [fill, ink] = desktopkit::TagTint(c.kit, tint);
  ui.Row("hero").Padding(14, 15).Gap(12).AlignItems(gui::Align::kCenter).Children([&] {
    ui.Box("badge")
        .Size(gui::Length::Px(42), gui::Length::Px(42))
        .Radius(10)
        .Center()
        .Shrink(0)
        .Background(fill)
        .Children([&] {
          ui.Text(format, "fmt")
              .FontSize(10)
              .FontWeight(700)
              .FontFamily("monospace")
              .TextColor(ink)
              .SingleLine();
        });
    ui.Column("main").Grow(1).MinWidth(gui::Length::Px(0)).Gap(4).Children([&] {
      ui.NextKey("name");
      c.kit.Text(
          ui, title,
          desktopkit::TextStyle{.Kind = desktopkit::TextBody2, .Strong = true, .SingleLine = true});
      if (!subtitle.empty()) {
        ui.Text(subtitle, "sub")
            .FontSize(11.5f)
            .TextColor(c.kit.Color("text-secondary"))
            .SingleLine();
      }
    });
  });
}

void Footer(const CardContext& c, std::string_view info, std::string_view format) {
  gui::Ui& ui = c.ui;
  Hairline(c);
  ui.Row("footer")
      .Padding(8, 14)
      .Gap(8)
      .AlignItems(gui::Align::kCenter)
      .Background(c.p.strip)
      .Children([&] {
        gui::Color tertiary = c.kit.Color("text-tertiary");
        ui.Text(info, "foot-info").FontSize(11).TextColor(tertiary).SingleLine();
        ui.Box().Grow(1);
        ui.Text(format, "foot-fmt")
            .FontSize(11)
            .FontFamily("monospace")
            .TextColor(tertiary)
            .SingleLine();
      });
}

}  // namespace zuvi::desktopui::previews
