#include "app/desktop/internal/desktopui/workspaces/history/empty/palette.h"

namespace zuvi::desktopui::historyempty {
namespace {

constexpr gui::Color Rgb(uint32_t rgb) { return gui::Color::Rgb(rgb); }
constexpr gui::Color Rgba(uint32_t rgb, uint8_t a) {
  gui::Color c = gui::Color::Rgb(rgb);
  c.a = a;
  return c;
}

constexpr EmptyPalette kDark{
    .surfaceBg = Rgb(0x242428),
    .subtleBg = Rgb(0x232327),
    .rowHoverBg = Rgb(0x2B2B31),
    .sep = Rgba(0xFFFFFF, 0x14),
    .border = Rgba(0xFFFFFF, 0x18),
    .borderStrong = Rgba(0xFFFFFF, 0x24),
    .borderHover = Rgba(0xFFFFFF, 0x3D),
    .mutedFill = Rgb(0x2C2C32),
    .ghostBg = Rgb(0x25252B),
    .ghostBorder = Rgba(0xFFFFFF, 0x1C),
    .frontBg = Rgb(0x2B2B32),
    .frontBorder = Rgba(0xFFFFFF, 0x24),
    .frontShadow = Rgba(0x000000, 0x61),
    .guideBg = Rgb(0x2C2C33),
    .guideBorder = Rgba(0xFFFFFF, 0x17),
    .textPrimary = Rgb(0xF4F4F6),
    .textSecondary = Rgb(0x9C9CA6),
    .textTertiary = Rgb(0x6E6E78),
    .okDot = Rgb(0x84CC16),
    .warnBg = Rgba(0xD97706, 0x24),
    .warnBorder = Rgba(0xF59E0B, 0x47),
    .warnFg = Rgb(0xFBBF24),
    .warnIcon = Rgb(0xF59E0B),
    .accentBg = Rgba(0x2B7FFF, 0x24),
    .accentBorder = Rgba(0x2B7FFF, 0x3D),
    .accentFg = Rgb(0x4DA0FF),
};

constexpr EmptyPalette kLight{
    .surfaceBg = Rgb(0xFFFFFF),
    .subtleBg = Rgb(0xF7F7F9),
    .rowHoverBg = Rgb(0xF0F0F4),
    .sep = Rgb(0xE8E8EC),
    .border = Rgb(0xE4E4E8),
    .borderStrong = Rgb(0xDCDCE2),
    .borderHover = Rgb(0xC5C5CE),
    .mutedFill = Rgb(0xECECF0),
    .ghostBg = Rgb(0xF7F7F9),
    .ghostBorder = Rgb(0xE4E4E8),
    .frontBg = Rgb(0xFFFFFF),
    .frontBorder = Rgb(0xE4E4E8),
    .frontShadow = Rgba(0x111114, 0x0F),
    .guideBg = Rgb(0xFFFFFF),
    .guideBorder = Rgb(0xE8E8EC),
    .textPrimary = Rgb(0x111114),
    .textSecondary = Rgb(0x686870),
    .textTertiary = Rgb(0x96969F),
    .okDot = Rgb(0x5EA500),
    .warnBg = Rgb(0xFFFBEB),
    .warnBorder = Rgb(0xFDE68A),
    .warnFg = Rgb(0x92400E),
    .warnIcon = Rgb(0xD97706),
    .accentBg = Rgb(0xF0F6FF),
    .accentBorder = Rgb(0xDBEAFE),
    .accentFg = Rgb(0x155DFC),
};

}  // namespace

EmptyPalette EmptyPaletteFor(const desktopkit::Kit& kit) {
  EmptyPalette p = kit.Dark ? kDark : kLight;
  p.canvasBg = kit.WorkspaceCanvas();
  return p;
}

}  // namespace zuvi::desktopui::historyempty
