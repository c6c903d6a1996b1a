// The history workspace's part of the view state that the live model reads and writes: the rows,
// the list state, the search conditions and the detail panes' open flags.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/list_common.h"
#include "app/desktop/internal/desktopui/history_rows.h"
#include "app/desktop/internal/desktopui/search_query.h"
#include "app/desktop/internal/desktopui/search_words.h"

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

// The action result dialog.
struct ActionResult {
  bool open = false;
  std::string title;
  std::string plugin;
  std::string item_id;
  std::string text;
  std::string link;
  bool copied = false;
  bool apply_failed = false;
  bool truncated = false;
};

struct HistoryViewState {
  desktopkit::ListState list;
  std::string query;  // the free words of the search box
  std::string tag = "all";
  std::string kind;
  std::string source = "all";
  std::string time_range;
  SearchBoxState search;
  // Set by the quick panel: the whole query instead of the conditions above.
  std::function<HistorySearchQuery()> query_override;
  bool detail_open = false;
  bool inspector = false;
  bool quick_look = false;
  bool tag_editor_open = false;
  TagEditorState tag_editor;
  bool tags_open = false;  // the tag manager sheet
  TagManagerState tag_manager;
  ActionResult action_result;
};

}  // namespace zuvi::desktopui
