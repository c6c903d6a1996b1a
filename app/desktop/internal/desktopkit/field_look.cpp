#include "app/desktop/internal/desktopkit/field_look.h"

#include "app/desktop/vadorir/color_theme.h"
#include "app/desktop/vadorir/tokens.h"

namespace zuvi::desktopkit {

FieldPalette FldPal(const Kit& kit) {
  const vadorir::Metrics& m = vadorir::Geometry("input", "medium");
  return FieldPalette{.bg = kit.Color("background-tertiary-default"),
                      .fg = kit.Color("text-primary"),
                      .fg2 = kit.Color("text-secondary"),
                      .hint = kit.Color("text-placeholder"),
                      .edge = kit.Color("border-button-default"),
                      .underline = kit.Color("border-button-default"),
                      .focus = kit.Color("border-button-active"),
                      .accent = kit.Color("accent-500"),
                      .danger = kit.Color("border-error-default"),
                      .fill = kit.Color("background-secondary-default"),
                      .hover = kit.Color("background-primary-hover"),
                      .press = kit.Color("background-primary-active"),
                      .popup = kit.Color("background-full"),
                      .h = m.Height,
                      .radius = m.Radius,
                      .padX = m.PaddingX,
                      .size = vadorir::Typography("body-regular").Size,
                      .popupRadius = vadorir::NumberOf("select-popup-radius")};
}

gui::El& FldStyle(const Kit& kit, gui::El& c, bool focused, bool error, bool disabled,
                  const FieldPalette& pal) {
  c.Radius(pal.radius).Background(pal.bg).TextColor(pal.fg).FocusRingOff().AutoDim(false);
  if (error) c.Background(kit.Color("background-tertiary-error"));
  if (disabled) {
    c.Background(kit.Color("input-disabled-background")).TextColor(kit.Color("input-disabled-text"));
    return c;
  }
  gui::Color ring;
  if (error) {
    ring = pal.danger;
  } else if (focused) {
    ring = pal.focus;
  } else if (c.Hovered()) {
    ring = kit.Color("border-button-hover");
  }
  if (ring.a != 0) {
    c.Shadow(gui::Shadow{.spread = 2, .color = ring, .inset = true});
  } else if (gui::Color edge = kit.Color("input-border"); !edge.Transparent()) {
    // Where the box's fill is the card's own colour (the dark scheme), its edge shows it.
    c.Shadow(gui::Shadow{.spread = 1, .color = edge, .inset = true});
  }
  return c;
}

gui::TextInputOptions FldBareInputOptions(const FieldPalette& pal, std::string_view placeholder) {
  gui::TextInputOptions o;
  o.placeholder = placeholder;
  o.placeholder_color = pal.hint;
  o.caret_color = pal.fg;
  return o;
}

gui::El& FldBareInput(gui::El& input, const FieldPalette& pal) {
  const vadorir::TypeStyle& t = vadorir::Typography("body-regular");
  input.TextColor(pal.fg).FontFamily("VadorIR Inter").FontSize(t.Size).LineHeight(t.LineHeight)
      .FontWeight(t.Weight).LetterSpacing(t.LetterSpacing).Grow(1).MinWidth(0).Height(pal.h)
      .FocusRingOff();
  return input;
}

std::pair<gui::Color, gui::Color> FldKindColors(const Kit& kit, int kind) {
  switch (kind) {
    case TokenTag:
      return {kit.Color("status-purple-background"), kit.Color("status-purple-text")};
    case TokenSource:
      return kit.Dark ? std::pair{gui::Color::Rgba(0x14B8A633), gui::Color::Rgb(0x5EEAD4)}
                      : std::pair{gui::Color::Rgb(0xCCFBF1), gui::Color::Rgb(0x0F766E)};
    case TokenTime:
      return kit.Dark ? std::pair{gui::Color::Rgba(0xF59E0B33), gui::Color::Rgb(0xFCD34D)}
                      : std::pair{gui::Color::Rgb(0xFEF3C7), gui::Color::Rgb(0xB45309)};
    case TokenType:
      return {kit.Color("status-blue-background"), kit.Color("status-blue-text")};
    default:
      return {kit.Color("background-secondary-default"), kit.Color("text-primary")};
  }
}

gui::Color FldSwatch(const Kit& kit, std::string_view color) {
  if (color.starts_with('#')) {
    if (std::optional<gui::Color> c = ParseColor(color)) return *c;
  }
  std::string name(color == "green" ? "lime" : color);
  if (name == "blue" || name == "lime" || name == "orange" || name == "purple") {
    return kit.Color("status-" + name + "-text");
  }
  return kit.Color("text-primary");
}

ChipMetrics FldChipMetrics(const Kit&) {
  const vadorir::TypeStyle& t = vadorir::Typography("caption-1-medium");
  return ChipMetrics{.height = t.LineHeight + 8, .fontSize = t.Size};
}

}  // namespace zuvi::desktopkit
