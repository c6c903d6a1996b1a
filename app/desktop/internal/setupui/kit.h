// The setup wizard's own small visual kit: the brand logo, status pill, tag chip, note card, icon
// tile, action button and compact secondary button, and the caption text helper the stages share.
// Immediate-mode: each call adds elements to the frame being built and keeps no state.
//
// Thread safety: UI thread of the window being built; the brand mark is parsed once (guarded).
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/setupui/palette.h"
#include "gui/image.h"
#include "gui/ui.h"

namespace zuvi::setupui {

// The kit and palette of one frame.
struct Look {
  desktopkit::Kit kit;
  SetupColors pal;
  gui::Color Token(std::string_view name) const { return kit.Color(name); }
};
Look LookFor(bool dark, const vadorir::ColorTheme* theme);

// Text in a named style with its size overridden. kind: desktopkit's text kinds.
struct TextLook {
  desktopkit::TextKind kind = desktopkit::TextCaption;
  bool medium = false;
  bool mono = false;
  float size = 12;                  // 0: the style's own size
  std::optional<gui::Color> color;  // none: the kind's default text colour
  bool single = false;
};
gui::El Label(gui::Ui& ui, const Look& l, std::string_view text, const TextLook& t,
              gui::Key key = {});
// Caption regular / medium shorthands.
gui::El Caption(gui::Ui& ui, const Look& l, std::string_view text, float size,
                std::optional<gui::Color> color = {}, gui::Key key = {});
gui::El CaptionMedium(gui::Ui& ui, const Look& l, std::string_view text, float size,
                      std::optional<gui::Color> color = {}, gui::Key key = {});

// The brand mark document, parsed on first use and kept.
std::shared_ptr<const gui::Image> BrandMark();
// Whether the mark's white shape covers the point (mark units, 0..1254), by the even-odd rule.
bool BrandMarkCovers(double x, double y);

gui::El BrandLogo(gui::Ui& ui, const Look& l, float size, float radius, bool raised,
                  gui::Key key = {});

// Tones: 0 neutral, 1 success, 2 accent, 3 warning, 4 error; anything else neutral.
struct PillColors {
  gui::Color fill, text, dot;
};
PillColors PillColorsFor(const Look& l, int tone);
gui::El StatusPill(gui::Ui& ui, const Look& l, int tone, std::string_view text, bool dot,
                   gui::Key key = {});

struct ChipColors {
  gui::Color fill, text, dot;
};
ChipColors TagChipColors(const Look& l, std::string_view colour);
gui::El TagChip(gui::Ui& ui, const Look& l, std::string_view colour, std::string_view text,
                gui::Key key = {});

// Tones: 0 accent, 1 warning, anything else neutral.
gui::El NoteCard(gui::Ui& ui, const Look& l, int tone, std::string_view icon,
                 std::string_view title, std::string_view body, gui::Key key = {});

gui::El IconTile(gui::Ui& ui, const Look& l, std::string_view icon, float size, float radius,
                 float glyph, gui::Color fill, gui::Color glyph_color, gui::Key key = {});

// Variants as the wizard numbers them: 0 secondary, 1 primary, 2 quiet, 3 danger,
// 4 link. Sizes: 0 the wizard's standard button (small, at least 92 wide), 1 small, 2 large.
struct ActionButtonSpec {
  int variant = 0;
  int size = 0;
  std::string_view icon;
  bool disabled = false;
  bool busy = false;
};
// The kit props an action button is drawn with (the disabled flag counts a missing on-click).
desktopkit::ButtonProps ActionButtonProps(const ActionButtonSpec& s, bool has_click);
void ActionButton(gui::Ui& ui, const Look& l, gui::Key key, std::string_view label,
                  const ActionButtonSpec& s, const std::function<void()>& on_click);

void CompactSecondaryButton(gui::Ui& ui, const Look& l, gui::Key key, std::string_view label,
                            bool disabled, const std::function<void()>& on_click);

// A 1-pixel separator line in sep (horizontal: fills the width).
void Line(gui::Ui& ui, const Look& l, bool horizontal);
// A flexible spacer.
void Spacer(gui::Ui& ui);

}  // namespace zuvi::setupui
