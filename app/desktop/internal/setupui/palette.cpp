#include "app/desktop/internal/setupui/palette.h"

#include "app/desktop/internal/desktopkit/kit.h"

namespace zuvi::setupui {

namespace {

using gui::Color;

Color Pick(bool dark, uint32_t light_rgba, uint32_t dark_rgba) {
  return Color::Rgba(dark ? dark_rgba : light_rgba);
}

}  // namespace

SetupColors PaletteFor(bool dark, const vadorir::ColorTheme* theme) {
  const desktopkit::Kit kit{dark, theme};
  const Color card = kit.CardSurface();
  const Color secondary = kit.Color("background-secondary-default");
  SetupColors c;
  c.workspace = kit.WorkspaceCanvas();
  c.sidebar = secondary;
  c.card = card;
  c.cardSubtle = dark ? gui::MixOklab(secondary, card, 0.45f) : Color::Rgb(0xF7F7F9);
  c.inset = Pick(dark, 0xF1F1F5FF, 0x18181DFF);
  c.sep = Pick(dark, 0xEAEAEFFF, 0xFFFFFF16);
  c.cardBorder = Pick(dark, 0xE2E2E8FF, 0xFFFFFF1B);
  c.activeStepBg = dark ? Color::Rgba(0xFFFFFF14) : card;
  c.activeStepBorder = Pick(dark, 0xDEDEE5FF, 0xFFFFFF24);
  c.textSub = Pick(dark, 0x60606CFF, 0xACAEB8FF);
  c.textMuted = Pick(dark, 0x7C7C88FF, 0x868894FF);
  c.accentSoft = Pick(dark, 0xF0F6FFFF, 0x2B7FFF29);
  c.accentEdge = Pick(dark, 0xBFD8FFFF, 0x4DA0FF5C);
  c.accentInk = Pick(dark, 0x155DFCFF, 0x7CB8FFFF);
  c.okBg = Pick(dark, 0xEAF9D0FF, 0x5EA50033);
  c.okFg = Pick(dark, 0x2F5700FF, 0xA3E635FF);
  c.okDot = Pick(dark, 0x5EA500FF, 0x84CC16FF);
  c.okEdge = Pick(dark, 0xC5E88EFF, 0x84CC1657);
  c.warnBg = Pick(dark, 0xFFFBEBFF, 0xF59E0B1C);
  c.warnPillBg = Pick(dark, 0xFEF3C7FF, 0xF59E0B33);
  c.warnFg = Pick(dark, 0x92400EFF, 0xFBBF24FF);
  c.warnBody = Pick(dark, 0x78350FFF, 0xE4C88CFF);
  c.warnEdge = Pick(dark, 0xFDE68AFF, 0xF59E0B47);
  c.errBg = Pick(dark, 0xFFF1F2FF, 0xF43F5E24);
  c.errFg = Pick(dark, 0xBE123CFF, 0xFDA4AFFF);
  c.errEdge = Pick(dark, 0xFECDD3FF, 0xF43F5E52);
  c.shadowCard = Pick(dark, 0x0000000A, 0x00000047);
  c.shadowFloat = Pick(dark, 0x00000017, 0x00000070);
  return c;
}

}  // namespace zuvi::setupui
