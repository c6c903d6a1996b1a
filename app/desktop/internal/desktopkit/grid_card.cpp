#include "app/desktop/internal/desktopkit/grid_card.h"

#include "app/desktop/internal/desktopkit/menu.h"
#include "app/desktop/vadorir/color_theme.h"
#include "gui/hasher.h"
#include "gui/painter.h"

namespace zuvi::desktopkit {
namespace {

bool ImageLike(const GridItem& item) {
  return item.Kind == KindImage || item.Media || item.ImageLoading;
}

// One button of the quick-action bar; returns whether it was clicked.
bool QuickAction(const Kit& kit, gui::Ui& ui, gui::Key key, IconName icon, std::string_view label,
                 bool pinned) {
  gui::El b = ui.Button(key);
  b.Size(22, 22).Radius(5.5f).Center().Focusable(false).FocusRingOff().AccessibleName(label);
  const bool over = b.Hovered();
  if (over) b.Background(kit.Color("background-secondary-hover"));
  gui::Color ink = kit.Color(over ? "text-primary" : "text-secondary");
  if (pinned) ink = kit.Color("status-orange-text");
  b.Children([&] { kit.Icon(ui, icon, 12.5f).TextColor(ink); });
  WithTooltip(kit, ui, b, label);
  return b.Clicked();
}

}  // namespace

GridCardKind GridCardKindOf(const GridItem& item) {
  if (ImageLike(item)) return CardImage;
  if (LinkLike(item)) return item.LinkImage ? CardImmersiveLink : CardTextLink;
  if (item.VideoPreview) return CardVideo;
  return CardStandard;
}

float GridActionReserve(const GridItem& item, bool hover_look) {
  if (!hover_look) return 0;
  const int n = int(bool(item.OnCopy)) + int(bool(item.OnPin));
  return n == 2 ? 66 : n == 1 ? 40 : 0;
}

gui::El GridCard(const Kit& kit, gui::Ui& ui, ListState& state, int index, float height,
                 const GridItem& item) {
  const GridCardKind kind = GridCardKindOf(item);
  const bool selected = state.sel.Has(item.ID);
  gui::El card = ui.Button("card");
  const bool hovered = card.Hovered();
  if (hovered) state.grid.hover = item.ID;
  const bool hover_look = hovered && !state.menuOpen;
  const bool dark = kit.Dark;

  gui::Color bg = kit.CardSurface();
  if (kind == CardTextLink) {
    bg = gui::Color::Rgb(dark ? 0x151A26 : 0xF8FAFE);
  } else if (kind == CardVideo) {
    bg = gui::Color::Rgb(0x18132C);
  } else if (selected) {
    bg = CompositeOver(vadorir::AlphaScaled(kit.Color("accent-500"), dark ? 0.13f : 0.06f), bg);
  }
  const bool dark_border = kind != CardImage && (item.VideoPreview || kind == CardImmersiveLink);
  gui::Color border = dark_border ? gui::Color::Rgba(dark ? 0xFFFFFF24 : 0x0000001F)
                                  : kit.Color("separator-border");
  if (hover_look && !selected) {
    if (dark_border) {
      border = gui::Color::Rgba(dark ? 0xFFFFFF4D : 0x0000003D);
    } else {
      border = kit.Color("border-button-hover");
      if (kind != CardTextLink)
        bg = gui::MixOklab(kit.Color("background-primary-hover"), bg, 0.55f);
    }
  }
  card.Direction(gui::Direction::kColumn)
      .AlignItems(gui::Align::kStretch)
      .MinWidth(0)
      .Height(height)
      .Radius(12)
      .Clip()
      .Background(bg)
      .Border(1, border)
      .Focusable(false)
      .FocusRingOff()
      .Role(gui::Role::kListItem)
      .AccessibleName(item.Title)
      .Selected(selected);

  const float reserve = GridActionReserve(item, hover_look);
  bool consumed = false;
  card.Children([&] {
    switch (kind) {
      case CardImage:
        GridImageBody(kit, ui, item);
        GridA1Footer(kit, ui, item);
        break;
      case CardImmersiveLink:
        GridImmersiveLinkCard(kit, ui, hover_look, reserve > 0, item);
        break;
      case CardTextLink:
        GridImmersiveTextLinkCard(kit, ui, height, reserve, item);
        break;
      case CardVideo:
        GridImmersiveVideoCard(kit, ui, hover_look, height, reserve, item);
        break;
      case CardStandard:
        GridA1Header(kit, ui, reserve, item);
        GridSemanticBody(kit, ui, item);
        GridA1Footer(kit, ui, item);
        break;
    }
    if (selected) {
      const gui::Color ring = kit.Color("accent-500");
      ui.Box("ring")
          .Absolute(0, 0)
          .Size(gui::Pct(100), gui::Pct(100))
          .PassThrough()
          .ZIndex(5)
          .Paint(
              [ring](gui::Painter& p, gui::Size s) {
                p.AddRoundedRect(gui::Rect{0.9f, 0.9f, s.w - 1.8f, s.h - 1.8f},
                                 gui::Corners::All(12));
                p.Stroke(gui::StrokeStyle{.width = 1.8f, .color = ring});
              },
              gui::PaintKey(ring));
    }
    if (item.Badges) {
      ui.Row("badges").Absolute({}, 6, 6, {}).Gap(4).ZIndex(3).Children(item.Badges);
    }
    if (reserve > 0) {
      gui::El qa = ui.Row("qa");
      qa.Absolute({}, 5, 8, {})
          .Padding(2)
          .Gap(2)
          .Radius(7)
          .ZIndex(4)
          .Background(vadorir::AlphaScaled(kit.Color("background-primary-default"), 0.95f))
          .Border(1, kit.Color("border-button-default"));
      kit.Shadowed(qa, "xs");
      consumed = qa.Hovered();
      qa.Children([&] {
        if (item.OnCopy && QuickAction(kit, ui, "copy", "copy",
                                       item.CopyLabel.empty() ? "Copy" : item.CopyLabel, false)) {
          item.OnCopy();
        }
        if (item.OnPin && QuickAction(kit, ui, "pin", "pin",
                                      item.PinLabel.empty() ? "Pin" : item.PinLabel, item.Pinned)) {
          item.OnPin();
        }
      });
    }
  });
  if (consumed) return card;
  if (card.Clicked()) {
    const uint8_t mods = card.ClickMods();
    if (mods & gui::kModShift) {
      state.GridRange(state.grid.anchor, index);
    } else if (mods & gui::kModCtrl) {
      state.sel.Toggle(item.ID);
      state.grid.anchor = index;
    } else {
      state.sel.Clear();
      state.sel.Add(item.ID);
      state.grid.anchor = index;
    }
    state.cur = index;
    state.clicked = item.ID;
    state.clickedB = true;
  }
  if (card.DoubleClicked()) {
    state.activated = item.ID;
    state.activatedB = true;
  }
  return card;
}

}  // namespace zuvi::desktopkit
