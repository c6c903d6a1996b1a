// The history workspace's own state: the sidebar's scope, the list, the search conditions and the
// search box, the detail panes' open flags, the tag editor and manager and the action result
// dialog. Only the history workspace (this folder and the parts of its page: search/, tagging/,
// historyempty/, actionresult/) names it; the rows it shows and the selection among them are the
// live model's (LiveHistoryRows, SelectedID), and others reach this state through the commands
// the workspace registers (InstallHistoryCommands).
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/list_common.h"
#include "app/desktop/internal/desktopkit/sidebar_nav.h"
#include "app/desktop/internal/desktopui/action_result.h"
#include "app/desktop/internal/desktopui/live/history_rows.h"
#include "app/desktop/internal/desktopui/live/search_query.h"
#include "app/desktop/internal/desktopui/live/search_words.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui {

// The search box: its text, the conditions it alone holds, the cursor span of its text (code
// points), its suggestion list and the focus hand-offs between the field, the toolbar and the
// history list.
struct SearchBoxState {
  std::string buffer;
  std::string last;  // the text as the search model last wrote or saw it
  std::string extension;
  int start = 0;
  int end = 0;
  int highlight = -1;  // the highlighted suggestion; -1 for none
  bool favorite = false;
  bool open = false;  // the suggestion list
  bool initialized = false;
  // The model changed the text or cursor: the field puts the cursor back and takes the focus.
  bool restore = false;
  bool was_focused = false;
  bool had_activity = false;        // in narrow takeover, the field had the focus or the popover
  bool return_focus = false;        // the collapsed search button takes the focus next frame
  bool focus_history = false;       // the history heading takes the focus
  bool filter_open = false;         // the filter popover
  bool narrow_search_open = false;  // the field has taken over a narrow toolbar
  std::vector<SearchCandidate> options;  // the candidates of the operator word under the cursor
  uint64_t seen_sources_revision = 0;    // the catalogue the options were last committed against
};

// The detail pane's tag editor; its open flag is HistoryViewState::tag_editor_open.
struct TagEditorState {
  std::string owner;  // the entry the editor was opened for
  std::string query;
  int highlight = 0;  // -1: no suggestion highlighted
  std::string color;  // the colour a tag created from the text gets
};

// The tag manager sheet; the sheet shows while HistoryViewState::tags_open is set.
struct TagManagerState {
  std::string filter;
  std::string sort;                   // "mostUsed", "name" or "newest"; empty orders by name
  std::string color_pop;              // the tag whose colour popover is open
  std::vector<std::string> selected;  // in the order of selection
};

// The sidebar's navigation, on the whole history until an item is picked.
inline desktopkit::NavState WholeHistoryScope() {
  desktopkit::NavState nav;
  nav.Value = "all";
  return nav;
}

struct HistoryViewState {
  // The scope the sidebar picked: "all", "pinned", "tag:<id>" or "device:<id>".
  desktopkit::NavState nav = WholeHistoryScope();
  std::string layout = "list";  // "list" or "grid"
  double grid_size = 0.4;       // the grid's card size, 0 to 1
  desktopkit::ListState list;
  std::string query;  // the free words of the search box
  std::string tag = "all";
  std::string kind;
  std::string source = "all";
  std::string time_range;
  SearchBoxState search;
  bool detail_open = false;
  bool inspector = false;
  bool quick_look = false;
  bool tag_editor_open = false;
  TagEditorState tag_editor;
  bool tags_open = false;  // the tag manager sheet
  TagManagerState tag_manager;
  ActionResult action_result;
};

namespace history {

inline HistoryViewState& State(ViewState& v) { return v.states.Of<HistoryViewState>(); }

inline const HistoryViewState& State(const ViewState& v) {
  return v.states.Read<HistoryViewState>();
}

}  // namespace history
}  // namespace zuvi::desktopui
