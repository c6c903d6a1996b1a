#include "app/desktop/internal/desktopui/sidebar_width.h"

#include <algorithm>
#include <cmath>

#include "app/desktop/vadorir/tokens.h"

namespace zuvi::desktopui {
namespace {

constexpr float kStep = 4;

gui::TextStyle StyleOf(std::string_view type_name) {
  const vadorir::TypeStyle& type = vadorir::Typography(type_name);
  return gui::TextStyle{
      .size = type.Size, .weight = type.Weight, .letter_spacing = type.LetterSpacing};
}

bool Fits(gui::Ui& ui, const SidebarText& t, float width) {
  const float room = width - t.chrome;
  if (room <= 0) return false;
  const gui::TextStyle style = StyleOf(t.type);
  if (t.lines <= 1) return LaidOutWidth(ui, t.text, t.type) <= room;
  return ui.MeasureText(t.text, style, room).lines <= t.lines;
}

}  // namespace

float LaidOutWidth(gui::Ui& ui, std::string_view text, std::string_view type_name) {
  return std::ceil(ui.MeasureText(text, StyleOf(type_name)).width);
}

float SelectWidthFitting(gui::Ui& ui, std::span<const desktopkit::SelectItem> items, float usual) {
  float width = usual;
  for (const desktopkit::SelectItem& item : items) {
    width = std::max(width, LaidOutWidth(ui, item.Label, "body-medium") + kSelectChrome);
  }
  return width;
}

float SidebarWidthFitting(gui::Ui& ui, std::span<const SidebarText> texts) {
  float width = kSidebarUsualWidth;
  for (const SidebarText& t : texts) {
    while (width < kSidebarMostWidth && !Fits(ui, t, width)) width += kStep;
  }
  width = std::min(width, kSidebarMostWidth);
  return width > kSidebarUsualWidth ? width : 0;
}

}  // namespace zuvi::desktopui
