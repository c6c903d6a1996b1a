// Drop-down menus and tooltips of the desktop kit: the menu button and its popup of entries
// (separators, icons or swatches, subtitles, counts, shortcut hints, radio check marks,
// destructive and disabled rows, submenus), the rows any popup can be filled with, the image of
// an entry for menus drawn outside the window, and the plain, right-hand and rich tooltips.
//
// State: a menu without Open keeps its flag under "desktopkit.menu.open" on its row element;
// the entry-image cache is process-wide (own mutex, never shrinks).
// Thread safety: UI thread of the window being built; MenuEntryImage from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "gui/image.h"

namespace zuvi::desktopkit {

struct MenuEntry {
  std::string ID;
  std::string Label;
  std::string Subtitle;
  std::string Icon;
  std::string Shortcut;  // a hint only: the menu binds no key
  bool Destructive = false;
  bool Disabled = false;
  std::string Count;
  std::string Swatch;  // a tag colour, shown in the leading slot when there is no icon
  bool Checked = false;
  std::vector<MenuEntry> Children;  // non-empty: the row opens a submenu
  bool Separator = false;           // every other field is ignored
};

inline MenuEntry MenuSeparator() {
  MenuEntry e;
  e.ID = "sep";
  e.Separator = true;
  return e;
}

struct MenuProps {
  std::vector<MenuEntry> Entries;
  std::string Label;  // accessible label; tooltip when icon-only; visible text otherwise
  std::string Icon = "more";
  bool IconOnly = true;
  ButtonVariant Variant = ButtonQuiet;
  ControlSize Size = SizeSmall;
  int BadgeCount = 0;
  bool* Open = nullptr;  // absent: the menu keeps the flag itself
};

// The trigger and the ID picked in this frame (empty: none).
std::pair<gui::El, std::string> Menu(const Kit& kit, gui::Ui& ui, const MenuProps& props);
gui::El& MenuTrigger(const Kit& kit, gui::Ui& ui, gui::El& trigger, const MenuProps& props);
// Fills the current parent (a popup or submenu) with rows; a pick at any depth writes its ID.
void MenuEntriesInto(const Kit& kit, gui::Ui& ui, const std::vector<MenuEntry>& entries,
                     std::string* chosen);
gui::El& MenuRowStyle(gui::El& row, bool has_subtitle);

// The picture of an entry for a menu drawn by the system: none without an icon or swatch; a
// swatch is a 16x16 document with a circle of radius 4 (cached for the named default colours
// under the default theme), an icon is its glyph (symbolic, cached by glyph).
std::shared_ptr<const gui::Image> MenuEntryImage(const Kit& kit, const MenuEntry& entry);
// The swatch document MenuEntryImage draws.
std::string SwatchSvg(gui::Color color);

// Tooltips: nothing for an empty text (or a rich tooltip without content).
gui::El WithTooltip(const Kit& kit, gui::Ui& ui, gui::El el, std::string_view text);
gui::El WithRightTooltip(const Kit& kit, gui::Ui& ui, gui::El el, std::string_view text);
gui::El WithRichTooltip(const Kit& kit, gui::Ui& ui, gui::El el, std::string_view description,
                        const std::function<void()>& content);
gui::El& TooltipSurface(const Kit& kit, gui::El& tip);

}  // namespace zuvi::desktopkit
