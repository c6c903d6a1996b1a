#include "app/desktop/internal/cue/pill.h"

namespace zuvi::cue {

namespace {

constexpr gui::Color C(uint32_t rgb, uint8_t alpha) {
  return gui::Color{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), alpha};
}

}  // namespace

Palette PaletteFor(bool dark) {
  Palette p;
  if (!dark) {
    p.cue_bg = C(0xFFFFFF, 230);
    p.cue_border = C(0x0A0A0E, 26);
    p.cue_highlight = C(0xFFFFFF, 242);
    p.shadow_far = C(0x000000, 28);
    p.shadow_far_y = 12;
    p.shadow_far_blur = 32;
    p.shadow_near = C(0x000000, 15);
    p.shadow_near_y = 2;
    p.shadow_near_blur = 6;
    p.border = C(0x0A0A0E, 20);
    p.border_strong = C(0x0A0A0E, 36);
    p.text_primary = C(0x111115, 255);
    p.text_secondary = C(0x62626E, 255);
    p.subtle_hover = C(0xE9E9EF, 255);
    p.accent500 = C(0x2B7FFF, 255);
    p.accent600 = C(0x155DFC, 255);
    p.accent_soft = C(0x2B7FFF, 31);
    p.accent_wash_start = C(0x2B7FFF, 10);
    p.accent_wash_end = C(0x2B7FFF, 28);
    p.track_bg = C(0x0A0A0E, 23);
    p.ok_bg = C(0x16A34A, 33);
    p.ok_fg = C(0x15803D, 255);
    p.ok_wash = C(0x16A34A, 26);
    p.err_bg = C(0xDC2626, 31);
    p.err_fg = C(0xDC2626, 255);
  } else {
    p.cue_bg = C(0x1E1E23, 224);
    p.cue_border = C(0xFFFFFF, 28);
    p.cue_highlight = C(0xFFFFFF, 18);
    p.shadow_far = C(0x000000, 153);
    p.shadow_far_y = 16;
    p.shadow_far_blur = 40;
    p.shadow_near = C(0x000000, 92);
    p.shadow_near_y = 2;
    p.shadow_near_blur = 8;
    p.border = C(0xFFFFFF, 20);
    p.border_strong = C(0xFFFFFF, 36);
    p.text_primary = C(0xF4F4F6, 255);
    p.text_secondary = C(0x9B9BA6, 255);
    p.subtle_hover = C(0x303037, 255);
    p.accent500 = C(0x3392FF, 255);
    p.accent600 = C(0x1F74F5, 255);
    p.accent_soft = C(0x3392FF, 41);
    p.accent_wash_start = C(0x3392FF, 13);
    p.accent_wash_end = C(0x3392FF, 36);
    p.track_bg = C(0xFFFFFF, 31);
    p.ok_bg = C(0x34D399, 41);
    p.ok_fg = C(0x34D399, 255);
    p.ok_wash = C(0x34D399, 31);
    p.err_bg = C(0xF87171, 41);
    p.err_fg = C(0xF87171, 255);
  }
  p.keycap_bg = C(0xFFFFFF, 51);
  p.keycap_border = C(0xFFFFFF, 66);
  return p;
}

}  // namespace zuvi::cue
