// The history workspace: the page the main window shows for the clipboard history. The shell
// asks historyWorkspace for the page's layout every frame, completes it and draws it with the
// kit's split view, then draws the overlay.
//
// Thread safety: UI thread only.
#pragma once

#include <functional>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopkit/split.h"
#include "app/desktop/internal/desktopui/workspace.h"
#include "app/desktop/internal/desktopui/workspaces/history/detail_pane.h"
#include "app/desktop/internal/desktopui/workspaces/history/drawer.h"
#include "app/desktop/internal/desktopui/workspaces/history/list.h"
#include "gui/ui.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::history {

using desktopui::WorkspaceLayout;

// The regions other parts of the main window fill; an empty slot draws nothing.
struct WorkspaceSlots {
  // Empty: the history sidebar (HistorySidebar).
  std::function<void()> sidebar;
  std::function<void()> sidebar_announcement;
  // The search field: toolbar compact, narrow, ultra-narrow, available width.
  std::function<void(const desktopkit::ToolbarMetrics&)> search;
  // Empty: the detail pane of the list layout (HistoryDetail) with detail_slots.
  std::function<void(const std::vector<Entry>&)> detail;
  // What the pane and, without a body of drawer_slots, the drawer draw inside the detail body,
  // and the pane's dock.
  DetailPaneSlots detail_slots;
  // Empty: the grid detail drawer (GridDetailDrawer) with drawer_slots.
  std::function<void(const std::vector<Entry>&)> drawer;
  DrawerSlots drawer_slots;
  std::function<void()> empty_state;
  ListHooks list;
};

// What the shell and the search field keep that the workspace reads or writes. Absent pointers
// leave the narrow takeover off.
struct WorkspaceChrome {
  bool* narrow_search_open = nullptr;
  bool* was_narrow = nullptr;
  bool* filter_open = nullptr;
  bool search_focused = false;  // the search field had the focus last frame
  bool* tags_open = nullptr;    // the tag manager
  bool dialog_open = false;     // a device task or a confirmation
  // Closing the takeover hands the focus back to the search's opener; the search clears its
  // own open flag there.
  std::function<void()> on_search_close;
};

// The entries the page shows: none while the kind filter cannot be searched.
const std::vector<Entry>& VisibleEntries(const ViewState& v);
// Moves a selection whose entry left the results to the first visible entry; an empty result
// empties it.
void RepairSelection(ViewState& v);

enum class EscapeAction { kNone, kCloseDrawer, kClearFilters };
// What Escape does in this frame's state (no more than one binding per frame).
EscapeAction HistoryEscape(const ViewState& v, const WorkspaceChrome& chrome);
// The narrow search takeover on entering or leaving the narrow toolbar.
void FollowNarrowToolbar(bool narrow, WorkspaceChrome& chrome);

// slots must outlive the frame's drawing.
WorkspaceLayout HistoryWorkspace(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                                 const WorkspaceSlots& slots, WorkspaceChrome& chrome);

}  // namespace zuvi::desktopui::history
