// Toolbar buttons and menus: the quiet toolbar entry points built on the kit's quiet button, the
// kit's menu entries and their popup rows, and the icon menu of toolbars.
//
// Thread safety: UI thread of the window being built.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopkit/menu.h"

namespace zuvi::desktopkit {

struct ToolbarIconButtonProps {
  std::string Icon;
  std::string Label;
  std::string Tooltip;
  bool Tinted = false;
  gui::Color Tint;
  bool Disabled = false;
  bool Busy = false;
};

struct ToolbarQuietButtonProps {
  std::string Icon;
  std::string Label;
  std::string Tooltip;
  std::string Hint;
  bool Tinted = false;
  gui::Color Tint;
  bool Disabled = false;
  bool Busy = false;
};

// An icon-only quiet button 28 by 28; test Clicked() on the result.
gui::El ToolbarIconButton(const Kit& kit, gui::Ui& ui, const ToolbarIconButtonProps& props,
                          gui::Key key = {});
// A small quiet button with visible text.
gui::El ToolbarQuietButton(const Kit& kit, gui::Ui& ui, std::string_view text,
                           const ToolbarQuietButtonProps& props, gui::Key key = {});

// Below this much toolbar room (ToolbarMetrics::AvailWidth) a toolbar's text button shows its
// icon only, so the title beside it keeps its words.
inline constexpr float kToolbarIconOnlyWidth = 480;
// A quiet toolbar button with its text while the toolbar has room for it (avail_width at least
// kToolbarIconOnlyWidth), its icon alone below that, named and tipped with the text (or the
// props' label and tooltip when given). Test Clicked() on the result.
gui::El ToolbarTextOrIconButton(const Kit& kit, gui::Ui& ui, float avail_width,
                                std::string_view text, const ToolbarQuietButtonProps& props,
                                gui::Key key = {});

struct IconMenuProps {
  std::vector<MenuEntry> Entries;
  // Builds the entries only while the menu is open (used when Entries is empty).
  std::function<std::vector<MenuEntry>()> EntriesFn;
  std::string Icon;
  std::string Label;
  std::string Tooltip;
  bool Disabled = false;
  bool* Open = nullptr;  // absent: the menu keeps its own open flag
};

// The trigger element and the ID of the entry chosen in this frame (empty: none).
std::pair<gui::El, std::string> ToolbarIconMenu(const Kit& kit, gui::Ui& ui,
                                                const IconMenuProps& props, gui::Key key = {});

// A menu whose trigger is the given, already dressed, element: opens on a click of the trigger
// and closes on a choice or dismissal. Returns the chosen ID (empty: none).
std::string MenuPopup(const Kit& kit, gui::Ui& ui, gui::El& trigger, bool& open,
                      const std::vector<MenuEntry>& entries,
                      const std::function<std::vector<MenuEntry>()>& entries_fn = {});

}  // namespace zuvi::desktopkit
