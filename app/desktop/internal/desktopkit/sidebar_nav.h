// Sidebar navigation: a scrolling column of sections of item rows with optional headers, an
// announcement slot and a footer, over a caller-owned selection (NavState) that also reports one
// frame's selection change and section command; and its compact rail of icon buttons with flyout
// menus. Arrow, Home and End keys move the selection while focus is inside the sidebar.
//
// Thread safety: UI thread of the window being built; NavState and the records belong to it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"

namespace zuvi::desktopkit {

enum NavCommandKind : int {
  NavCommandNone = 0,
  NavCommandAction = 1,
  NavCommandMore = 2,
  NavCommandPlaceholder = 3,
  NavCommandCollapse = 4,
};

// The selection of one sidebar (or of one section) and the events of the current frame.
struct NavState {
  std::string Value;

  bool Changed() const { return changed; }
  std::pair<NavCommandKind, std::string> Command() const { return {cmd, cmdSec}; }

  // The kit's side: a different ID selects it and reports the change.
  void pick(std::string_view id) {
    if (id == Value) return;
    Value = std::string(id);
    changed = true;
  }
  void issue(NavCommandKind kind, std::string_view section) {
    cmd = kind;
    cmdSec = std::string(section);
  }
  void clearEvents() {
    changed = false;
    cmd = NavCommandNone;
    cmdSec.clear();
  }

  bool changed = false;
  NavCommandKind cmd = NavCommandNone;
  std::string cmdSec;
};

struct NavAction {
  std::string Label;
  std::string Icon;
};
struct NavCollapse {
  bool Collapsed = false;
  std::string Label;
};
struct NavPlaceholder {
  std::string Text;
  const NavAction* Action = nullptr;
};
struct NavStatusIcon {
  std::string Label;
  std::string Icon;
  StatusTone Tone = ToneNeutral;
};

struct SidebarNavItem {
  std::string ID;
  std::string Label;
  std::string Icon;
  std::string IconLabel;
  std::function<void()> Leading;
  bool Muted = false;
  bool Accent = false;
  std::string Swatch;
  std::string Count;
  const StatusTone* Status = nullptr;
  const StatusTone* Indicator = nullptr;
  const NavStatusIcon* StatusIcon = nullptr;
  std::string Badge;
  StatusTone BadgeTone = ToneNeutral;
  std::string ShortcutHint;
  bool Active = false;
};

struct SidebarNavSection {
  std::string ID;
  std::string Title;
  std::string Count;
  bool Separator = false;
  std::vector<SidebarNavItem> Items;
  NavState* State = nullptr;
  const NavAction* Action = nullptr;
  const NavAction* More = nullptr;
  const NavPlaceholder* Placeholder = nullptr;
  std::string Icon;
  const NavCollapse* Collapse = nullptr;
};

struct SidebarNavProps {
  std::string Label;
  std::vector<SidebarNavSection> Sections;
  // Draws an optional card; returns whether one was drawn (and its element).
  std::function<std::pair<gui::El, bool>()> Announcement;
  std::vector<SidebarNavItem> FooterItems;
  std::function<void()> FooterContent;
  bool FooterCard = false;
  bool Compact = false;
};

// Shared metrics of the sidebar rows.
struct NavLook {
  float RowHeight = 30, Radius = 8, PadX = 8, Gap = 8, IconBox = 16;
};

// Navigation fills and the status colour of the sidebar and the rails.
gui::Color NavSelectedFill(const Kit& kit);
gui::Color NavHoverFill(const Kit& kit);
gui::Color NavStatusColor(const Kit& kit, int tone);

// The sidebar; give the result Grow(1) in the sidebar column.
gui::El SidebarNav(const Kit& kit, gui::Ui& ui, NavState* state, const SidebarNavProps& props);
// One item row (selects into state on a click).
gui::El SidebarNavEntry(const Kit& kit, gui::Ui& ui, NavState* state, const SidebarNavItem& item);
// The compact rail form (drawn by SidebarNav when Compact is set).
gui::El SidebarNavCompact(const Kit& kit, gui::Ui& ui, NavState* state,
                          const SidebarNavProps& props);

// The keyboard order: the items of each section drawn with the sidebar's own state and not
// collapsed, then the footer items.
std::vector<std::string> NavOrder(const NavState* state, const SidebarNavProps& props);
// Moves the selection by the first of Down, Up, Home and End pressed this frame while the
// keyboard focus is inside el.
void ApplyNavKeys(gui::El& el, NavState* state, const SidebarNavProps& props);
// The ID a key moves to from `value` in `order`; empty when nothing changes.
enum class NavKey { kDown, kUp, kHome, kEnd };
std::string NavKeyTarget(const std::vector<std::string>& order, std::string_view value,
                         NavKey key);

}  // namespace zuvi::desktopkit
