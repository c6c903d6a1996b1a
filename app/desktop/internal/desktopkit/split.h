// The split view: the frame every main-window page is drawn in, one call per frame. It lays out
// an optional activity rail column, the toolbar row, a sidebar (docked, collapsed or floating over
// the content), the page content and an optional drawer at the trailing edge, and owns their
// sizes, colours, hairlines, shadows and animations, the sidebar toggle, the narrow back button
// and the search takeover of the toolbar. The caller decides the window-level modes and draws the
// slots through callbacks; flags behind pointers are the caller's and change only on user input.
//
// Thread safety: UI thread of the window being built.
#pragma once

#include <functional>
#include <string>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopkit/nav_geometry.h"

namespace zuvi::desktopkit {

using Slot = std::function<void()>;

// The width the toolbar keeps for the host's controls at either end when HostLeadingWidth or
// HostTrailingWidth names none.
inline constexpr float kHostToolbarDefaultWidth = 144;
// The toolbar row's height; an open drawer starts below it.
inline constexpr float kSplitToolbarHeight = 52;

struct SplitViewProps {
  float ContentScale = 0;
  std::string Title;
  std::string Subtitle;
  std::string ToolbarLabel;
  bool SubtitleMuted = false;
  bool ToolbarLoading = false;
  Slot TitleLeading;
  Slot ActivityRail;
  float ActivityRailWidth = 0;  // not read
  bool ActivityRailHidden = false;
  float WorkspaceCornerRadius = 0;  // 8
  Slot Sidebar;
  float SidebarWidth = 0;
  Slot SidebarHeader;
  bool* SidebarHidden = nullptr;
  bool SidebarOverlay = false;
  std::string SidebarToggleLabel;
  std::string SidebarToggleHint;
  const StatusTone* SidebarBadge = nullptr;
  Slot Search;
  bool SearchCentered = false;
  bool SearchTakeover = false;
  // Beside the toolbar (not centred): how narrow the search slot may become when the toolbar
  // lacks room; 0 for the default of an icon's width.
  float SearchMinWidth = 0;
  std::string SearchCloseLabel;  // "Close search"
  std::function<void()> OnSearchClose;
  Slot ToolbarLeading;
  Slot Toolbar;
  Slot ToolbarTrailing;
  Slot ToolbarLeadingControls;
  float HostLeadingWidth = 0;
  float HostTrailingWidth = 0;
  bool* DetailOpen = nullptr;
  std::string BackLabel;
  Slot Drawer;
  bool DrawerOpen = false;
  std::string DrawerLabel;  // "Detail"
  float DrawerWidth = 0;    // 436
  float DrawerInset = 0;
  float DrawerRadius = 0;  // 12
};

struct SplitViewResult {
  gui::El Root;
  bool SidebarToggled = false;
};

SplitViewResult SplitView(const Kit& kit, gui::Ui& ui, const SplitViewProps& props,
                          const Slot& content);

// The status-tone colour shared by the frame's pieces.
gui::Color LayStatusColor(const Kit& kit, int tone);

// Strokes the workspace frame hairline (see WorkspaceFramePath).
void DrawWorkspaceFrameBorder(gui::Painter& p, float x, float y, float width, float height,
                              float radius, gui::Color color);

// The toolbar's width budget from the window being built.
ToolbarMetrics ToolbarLayoutWithHost(gui::Ui& ui, float content_scale, float sidebar_width,
                                     float leading_host_width, float trailing_host_width);

// ---- the toolbar row (drawn by SplitView) ----
struct SplitFrame {
  bool hasRail = false;
  bool railShown = false;
  bool caption = false;
  float dockedTarget = 0;
  bool drawerOpen = false;
  float drawerProgress = 0;
  bool narrowDetail = false;
  std::function<void()> toggle;  // draws the sidebar toggle (or nothing)
  gui::Color view, border;
};
void SplitToolbarRow(const Kit& kit, gui::Ui& ui, const SplitViewProps& props,
                     const SplitFrame& frame);

}  // namespace zuvi::desktopkit
