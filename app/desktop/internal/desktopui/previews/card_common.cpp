#include "app/desktop/internal/desktopui/previews/card_common.h"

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

}  // namespace zuvi::desktopui::previews
