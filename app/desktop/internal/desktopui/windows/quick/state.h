// The quick paste panel's whole view state for one opening: the query with its filter chips and
// suggestions, the result rows and the selection, the action menu and the preview timing, the
// multi-selection, and the link to the panel's private live model. A new PanelState is made for
// every opening (NewPanelState, live_quick.h); only the UI thread reads or writes it.
//
// Positions in the query count code points. Times are the frame clock in Unix milliseconds; 0
// means "not armed".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/live/entry.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/search_query.h"
#include "base/sync.h"
#include "gui/geometry.h"
#include "gui/layout.h"
#include "gui/ui.h"

namespace zuvi::quickpanel {
class Controller;
}

namespace zuvi::desktopui::quickpanel {

class SessionTelemetry;

inline constexpr int64_t kQueryDebounceMs = 300;
inline constexpr int64_t kFirstPreviewDelayMs = 500;
inline constexpr int64_t kNextPreviewDelayMs = 120;
inline constexpr int kPagingMargin = 8;
// The image grid's columns.
inline constexpr int kGridColumns = 3;

// A filter, applied (a chip) or offered (a suggestion). dimension: "type", "tag", "source",
// "time", "extension" or "favorite". start and end: where the typed word stood in the query.
struct Filter {
  std::string dimension;
  std::string value;
  std::string label;
  std::string matched;
  int start = 0;
  int end = 0;
  bool replace = false;  // accepting it removes every chip of its dimension first
  friend bool operator==(const Filter&, const Filter&) = default;
};

// One offer on an empty result to widen the search.
struct Relaxation {
  std::string dimension;
  std::string label;  // translated
  uint64_t count = 0;
  friend bool operator==(const Relaxation&, const Relaxation&) = default;
};

// One result row.
struct PanelEntry {
  std::vector<HighlightRange> highlights;
  std::string id;
  std::string title;
  std::string text;
  std::string kind;  // "文本", "富文本", "代码", "图片", "文件" or "文件夹"
  std::string source;
  std::string age;
  std::string source_app_name;
  std::shared_ptr<const gui::Image> source_app_icon;
  std::string preview_error;
  std::vector<std::string> tags;
  bool favorite = false;
  bool lost = false;
};

// One entry of the action menu; label is the untranslated text.
struct PanelAction {
  std::string id;
  std::string label;
  std::string shortcut;
  bool enabled = false;
  friend bool operator==(const PanelAction&, const PanelAction&) = default;
};

// Everything a suggestion list depends on besides the chips.
struct SuggestionKey {
  std::string query;
  std::string kind;
  std::string language;
  int start = 0;
  int end = 0;
  bool favorite_only = false;
  uint64_t sources_revision = 0;
  const void* live = nullptr;
  friend bool operator==(const SuggestionKey&, const SuggestionKey&) = default;
};

struct SuggestionCache {
  SuggestionKey key;
  std::vector<Filter> chips;
  std::vector<Filter> options;
  uint64_t version = 0;  // advances with every computation, survives resets
};

// A window rectangle in whole logical pixels, relative to the panel.
struct PanelRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  friend bool operator==(const PanelRect&, const PanelRect&) = default;
};

// Everything the detail satellite's size depends on: equal keys mean an equal size.
struct SatelliteSizeKey {
  int window_zoom = 0;
  int text_zoom = 0;
  std::string language;
  bool stable_satellite = false;
  std::string menu;
  int action_rows = 0;
  bool multi = false;
  int multi_count = 0;
  bool multi_can_merge = false;
  std::string multi_reason;
  std::string multi_preview;
  std::string entry_id, entry_kind, entry_age, entry_src, entry_app_name;
  bool entry_has_app_icon = false;
  std::string entry_title, entry_text;
  bool has_image = false;
  friend bool operator==(const SatelliteSizeKey&, const SatelliteSizeKey&) = default;
};

// The text measurer of the window that is drawing: one line when max_width is negative.
using TextMeasureFn =
    std::function<gui::TextMetrics(std::string_view text, const gui::TextStyle&, float max_width)>;

// The panel's link to its private live model.
struct QuickLive {
  std::unique_ptr<Desktop> desktop;
  // The paste controller of this opening; absent until the role sets it.
  std::shared_ptr<::zuvi::quickpanel::Controller> system;
  uint64_t seen = 0;
  uint64_t content_seen = 0;
  bool reset_selection = false;
  // The query of the search started last: the live model loads it, so typing within the
  // debounce does not start loads of its own.
  HistorySearchQuery searched;
  // The search text as the live model last took it up, caret at its end: the catalogue loads the
  // word there.
  std::string typed;
  // Opens the main window at a route ("main" or "settings").
  std::function<void(std::string_view)> root;
  // Merge results on their way to the UI thread; drained by Poll.
  std::shared_ptr<base::Chan<std::function<void()>>> merge_done =
      std::make_shared<base::Chan<std::function<void()>>>(4);

  ViewState& view() { return desktop->view(); }
  const ViewState& view() const { return desktop->view(); }
};

struct PanelState {
  PanelState() = default;
  PanelState(const PanelState&) = delete;
  PanelState& operator=(const PanelState&) = delete;
  ~PanelState();

  // ---- query, filters, suggestions ----
  std::string query;
  int query_start = 0;
  int query_end = 0;
  // A query carried over from the last opening: the field shows it selected as a whole, so that
  // typing starts a new search while Right or End keeps refining the old one.
  bool select_query = false;
  std::string kind;
  bool favorite_only = false;
  std::vector<Filter> chips;
  bool composing = false;
  std::string command_label_override;
  bool suggest_open = false;
  bool suggest_focused = false;
  bool suggest_below = true;
  int suggest_cursor = 0;
  SuggestionCache suggestion_cache;
  int relax_cursor = 0;

  // ---- live data ----
  std::unique_ptr<QuickLive> live;

  // ---- rows, selection, menu, preview, blur ----
  std::vector<PanelEntry> entries;
  std::vector<PanelEntry> rows;
  int selected = 0;
  int hovered = -1;
  int grid_top = 0;
  bool visible = true;
  bool keyboard = true;
  // The last pointer position seen over the list in this opening (panel coordinates).
  bool pointer_known = false;
  float pointer_x = 0, pointer_y = 0;
  bool list_browsing = false;
  bool reveal_selection = false;
  std::string menu;  // "" closed, "main" open
  int cursor = 0;
  std::string preview_id;
  std::string pending_preview;
  std::string last_preview_id;
  bool expanded = false;
  int64_t query_due = 0;
  int64_t preview_due = 0;
  int64_t now = 0;
  int64_t blur_due = 0;
  std::function<bool()> native_focused;
  // Asks the search box for the keyboard focus; may be empty.
  std::function<void()> focus_input;

  // ---- keyboard ----
  bool suppress_space_text = false;
  std::string suppress_space_query;
  // The first stroke of a two-stroke binding waiting for its second, until the time given.
  uint8_t waiting_mods = 0;
  uint16_t waiting_key = 0;
  int64_t waiting_until = 0;

  // ---- image preview ----
  // A scroll of the preview asked from the keyboard, applied by the satellite at its next frame.
  double preview_scroll = 0;
  std::string image_id;  // the entry the image state belongs to
  bool actual_size = false;
  bool image_dragging = false;
  double image_pan_x = 0, image_pan_y = 0;
  double image_drag_x = 0, image_drag_y = 0;            // the pointer where the drag began
  double image_pan_start_x = 0, image_pan_start_y = 0;  // the pan when it began

  // ---- multi-select ----
  bool multi_mode = false;
  std::vector<std::string> multi_ids;
  std::map<std::string, PanelEntry> multi_entries;
  std::string merge_sep_id;
  bool merge_busy = false;
  int64_t merge_since = 0;
  uint64_t merge_gen = 0;
  std::function<void()> merge_cancel;
  std::string merge_req_key, merge_req_id, merge_committed_id;
  bool merge_req_unconfirmed = false;

  // ---- role links ----
  // Zoom steps of the window (its size) and of the text; restored from the last session.
  int window_zoom = 0;
  int text_zoom = 0;
  // The session's timing record; null when the role measures nothing.
  std::shared_ptr<SessionTelemetry> telemetry;
  // Quits the role process; set with the window.
  std::function<void()> quit;

  // ---- windows and satellites ----
  // Present only while one of the panel's windows draws (exact sizes); else sizes are estimated.
  TextMeasureFn measure_text;
  // The satellites keep one placement beside the whole panel (display systems that cannot move
  // a shown child window reliably).
  bool stable_satellite = false;
  int satellite_width = 0, satellite_height = 0;
  PanelRect satellite_anchor;
  bool satellite_measured_ok = false;
  SatelliteSizeKey satellite_measured_key;
  int satellite_measured_w = 0, satellite_measured_h = 0;
  // Laid out last frame, in panel coordinates: the search field, the active row (empty when no
  // rows show) and the result list's viewport.
  gui::Rect search_input_bounds, anchor, list_viewport;
  // Places the suggestion flyout beside anchor with height (0: hides it).
  std::function<void(PanelRect anchor, int height)> sync_suggestions;
  std::string paste_failure;
  // An apply or paste was asked of the controller in this opening (its message is then an
  // action's outcome, not the opening's capture text).
  bool acted = false;
  // A plugin action asked from the menu still runs: its outcome toast becomes the failure line.
  bool plugin_action_running = false;
  // Hands the ticked IDs to the floating stack; installed by the role.
  std::function<void(std::vector<std::string>)> on_start_stack;
  // Starts the merge of an eligible selection; without it the panel offers no merge.
  std::function<void(PanelState&, bool paste, bool keep_open)> merge_start;

  // Held only by the state: callbacks that may outlive it check it before touching it.
  std::shared_ptr<int> life = std::make_shared<int>(0);

  // ---- redraw hooks ----
  std::function<void()> panel_invalidate, satellite_invalidate, suggest_invalidate, on_update;
  // Asks for a redraw after a delay in milliseconds (a frame deadline); may be empty.
  std::function<void(int64_t)> redraw_in;
};

// Asks the panel's windows to redraw.
void Update(PanelState& s);
// The translation of an interface text in the panel's language.
std::string Tr(const PanelState& s, std::string_view text);
// The modifier prefix of shortcut hints, "Ctrl+" unless overridden.
std::string CommandLabel(const PanelState& s);

}  // namespace zuvi::desktopui::quickpanel
