#include "app/desktop/internal/desktopkit/grid_card.h"

#include "app/desktop/vadorir/color_theme.h"

namespace zuvi::desktopkit {

gui::El GridCard(const Kit& kit, gui::Ui& ui, ListState& state, int index, float height,
                 const GridItem& item) {
  const bool selected = state.sel.Has(item.ID);
  gui::El card = ui.Button("card");
  card.Height(height).MinWidth(0).Radius(12).Padding(12).Gap(8).Focusable(false).FocusRingOff()
      .Direction(gui::Direction::kColumn).AlignItems(gui::Align::kStretch)
      .Background(kit.CardSurface());
  const bool hovered = card.Hovered();
  if (selected) {
    card.Border(2, kit.Color("accent-500"))
        .Background(vadorir::AlphaScaled(kit.Color("accent-500"), kit.Dark ? 0.16f : 0.06f));
  } else {
    card.Border(1, kit.DividerColor());
    if (hovered) kit.Shadowed(card, "xs");
  }
  if (hovered) state.grid.hover = item.ID;
  if (card.Clicked()) {
    state.cur = index;
    state.grid.anchor = index;
    state.sel.Clear();
    state.sel.Add(item.ID);
    state.clicked = item.ID;
    state.clickedB = true;
  }
  if (card.DoubleClicked()) {
    state.activated = item.ID;
    state.activatedB = true;
  }
  card.Children([&] {
    ui.Row("top").Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
      KindBadge(kit, ui, item.Kind, item.KindLabel.empty() ? KindLabel(item.Kind) : item.KindLabel, 1);
      ui.Box("space").Grow(1);
      if (item.Pinned) kit.Icon(ui, "pin", 13).TextColor(kit.Color("foreground-icon-secondary"));
    });
    HighlightStyle style;
    style.Size = 13.5f;
    style.Mono = item.Kind == KindCode;
    style.MaxLines = 4;
    gui::El title = HighlightedText(kit, ui, item.Title, item.Highlight, style);
    title.Grow(1).MinHeight(0).Shrink(1);
    if (!item.Subtitle.empty()) {
      ui.Text(item.Subtitle, "meta").FontSize(12).TextColor(kit.Color("text-secondary")).SingleLine();
    }
  });
  return card;
}

}  // namespace zuvi::desktopkit
