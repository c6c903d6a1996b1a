// The pieces every empty history page is built from: a badge, a title, a description, a guide
// row, a key cap and an action button, in the colours of the empty-state palette; and the
// product logo of the first-run page's emblem.
//
// Thread safety: UI thread only; Logo may be called from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/palette.h"
#include "gui/image.h"
#include "gui/ui.h"

namespace zuvi::desktopui::historyempty {

struct BadgeTone {
  gui::Color tile, border, icon;
  std::optional<gui::Color> pip;  // absent: no pip
};

// The caller sets the key of each widget's outer element (gui::Ui::NextKey) where it wants one.
void EmptySquircleBadge(gui::Ui& ui, const desktopkit::Kit& kit, std::string_view icon,
                        const BadgeTone& tone, const EmptyPalette& p);
void EmptyTitleText(gui::Ui& ui, std::string_view text, const EmptyPalette& p);
void EmptyDescText(gui::Ui& ui, std::string_view text, const EmptyPalette& p);
void EmptyGuideStaticRow(gui::Ui& ui, const desktopkit::Kit& kit, std::string_view icon,
                         std::string_view title, std::string_view subtitle, const EmptyPalette& p,
                         std::string_view keycap);
void EmptyKeycap(gui::Ui& ui, std::string_view text, const EmptyPalette& p);

enum class ButtonStyle { kDefault, kPrimary, kQuiet };
// The caller reads Clicked() of the result in the same frame.
gui::El EmptyActionButton(gui::Ui& ui, const desktopkit::Kit& kit, gui::Key key,
                          std::string_view label, std::string_view icon, std::string_view hint,
                          const EmptyPalette& p, ButtonStyle style);

// The logo document (a white mark on a black square).
std::string_view LogoDocument();
// The logo as an image, parsed on the first call and shared afterwards.
std::shared_ptr<const gui::Image> Logo();
// How many times the logo was parsed (for tests).
int LogoParses();

}  // namespace zuvi::desktopui::historyempty
