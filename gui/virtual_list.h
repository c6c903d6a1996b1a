// The framework's virtual list: a vertical list of many rows of varying height of which only the
// rows in view (plus an overscan margin) are built each frame. Rows have keys; a row's measured
// height is cached under its key, and rows not yet measured count at an estimated height. It
// keeps a selection moved by the keyboard (Up/Down, PageUp/PageDown, Home/End) and the pointer,
// finds rows by typed prefixes, and scrolls a row into view. Rows are filled behind their content
// from the list theme in force (Theme::list): selected rows, and hovered ones.
//
// Section headers (rows the header callback names) are skipped by the selection, the keyboard and
// type-to-find, and the header of the section at the top of the view stays pinned there while its
// rows pass beneath it, until the next header pushes it out (give headers an opaque background).
//
// Scroll anchoring: when rows above the view change height (measured for the first time, edited)
// or rows are inserted or removed above it, the offset follows the row at the top of the view,
// so what the user looks at does not move. At the very top (offset 0) the view stays at the top,
// so that rows added there show, unless the list is a window whose earlier rows are still to come
// (SetEarlierUnloaded): the rows that arrive above are then earlier ones, read in, and the view
// stays on the rows it showed.
//
// A window of a longer list may leave its far ends to the caller (SetFarEnds): Home and End then
// ask for the list's true first or last row (FarEndAsked) instead of moving to the window's, and
// the caller brings those rows in and selects one.
//
//   list.Build(ui, "history", rows.size(), [&](size_t i) { return rows[i].id; },
//              [&](size_t i) { RowView(ui, rows[i]); });
//
// A list can also sit among other content of a scroll container around it (BuildInScroll): a long
// form on a scrolled page. It then builds the rows that container shows, and always its first and
// last row and the row holding the keyboard focus with its neighbours, so that Tab enters, walks
// and leaves it as if every row were there.
//
// Thread safety: a VirtualList belongs to one window's UI thread; Build runs inside its view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gui/ui.h"

namespace zuvi::gui {

struct VirtualListOptions {
  float estimated_height = 40;   // for rows never measured
  float overscan = 200;          // px built above and below the view
  int64_t find_reset_ms = 1000;  // typing pause that starts a new type-to-find prefix
};

class VirtualList {
 public:
  using KeyFn = std::function<std::string_view(size_t index)>;
  using RowFn = std::function<void(size_t index)>;
  using LabelFn = std::function<std::string_view(size_t index)>;
  using HeaderFn = std::function<bool(size_t index)>;
  using SelectedFn = std::function<bool(size_t index)>;
  using HeightFn = std::function<float(size_t index)>;

  explicit VirtualList(VirtualListOptions options = {}) : options_(options) {}

  // Builds the list as a focusable scroll container (returned) in ui. key_of(i) is row i's key
  // (the returned view must stay valid during the call); row(i) builds row i's content inside a
  // keyed row element. label (optional) is the text type-to-find matches against. is_header
  // (optional) names the section headers; it is read for every row when the count changes or
  // after Invalidate, so a change of which rows are headers needs one of them. estimate
  // (optional) is the height a row has before it is first measured (else the options'
  // estimated_height), read as is_header is: a list whose rows' heights are known beforehand
  // builds exactly the rows that reach the view and the overscan.
  El Build(Ui& ui, Key key, size_t count, const KeyFn& key_of, const RowFn& row,
           const LabelFn& label = {}, const HeaderFn& is_header = {},
           const HeightFn& estimate = {});
  // Builds the list as a plain column (returned) in the scroll container around the element being
  // built, or in the window when there is none; row(i) builds row i inside a keyed box. Only the
  // rows the container shows (plus the overscan) are built, and always the first and the last row
  // and the row holding the keyboard focus with the rows beside it. When the keyboard moves the
  // focus into a row, or within one, the focused element is scrolled into view. Scroll anchoring
  // and ScrollToIndex move the container around the list. There is no selection, no list keys and
  // no type-to-find: the rows are the view's own controls.
  El BuildInScroll(Ui& ui, Key key, size_t count, const KeyFn& key_of, const RowFn& row);
  // Which rows the list theme in force (Theme::list) fills as selected; by default the list's own
  // selected row. Set before Build, kept until set again.
  void SetSelectedFill(SelectedFn is_selected) { fill_selected_ = std::move(is_selected); }

  // Rows built in the last Build: [first, last) (BuildInScroll may build a few more, see there).
  size_t first_built() const { return first_; }
  size_t last_built() const { return last_; }
  std::optional<size_t> selected() const { return selected_; }
  // While Build builds row i: whether the row reaches the view this frame (else it is built only
  // for the overscan, out of sight).
  bool InView(size_t i) const;
  // Selects a row and scrolls it into view at the next Build.
  void Select(size_t index);
  // The selected row is now row index, rows having come or gone around it: the selection follows
  // it and the view stays where it is (scroll anchoring keeps what the user looks at).
  void FollowSelected(size_t index) {
    if (scroll_to_ && scroll_to_ == selected_) scroll_to_ = index;
    selected_ = index;
  }
  // The selection is dropped (its row has gone, and no other row stands in for it).
  void Deselect() { selected_.reset(); }
  void ScrollToIndex(size_t index) { scroll_to_ = index; }
  // Whether rows before the first are still to come (the rows are a window of a longer list).
  // What counts is what was set when the view was last built: the rows that arrive are the ones
  // that were missing then. Kept until set again.
  void SetEarlierUnloaded(bool unloaded) { earlier_unloaded_ = unloaded; }
  // Whether rows lie before the first row given and after the last one, of which the caller
  // brings in the far ends: Home (before) and End (after) on the focused list then do not move
  // the selection but are reported by FarEndAsked. Kept until set again.
  void SetFarEnds(bool before, bool after) {
    far_before_ = before;
    far_after_ = after;
  }
  enum class FarEnd { kNone, kFirst, kLast };
  // The far end Home or End asked for in the last Build.
  FarEnd FarEndAsked() const { return far_end_asked_; }
  // The rows changed without their count changing: positions are recomputed at the next Build.
  void Invalidate() { dirty_ = true; }
  // Whether the selection changed in the last Build (keyboard, pointer or type-to-find).
  bool selection_changed() const { return selection_changed_; }
  // The row clicked in the last Build (the selected row then, whether it was before or not) and
  // the modifiers held (kModShift, kModCtrl, ...): a list of several selected rows acts on them.
  std::optional<size_t> clicked() const { return clicked_; }
  uint8_t click_mods() const { return click_mods_; }
  // Content height as currently known (measured rows plus estimates).
  float total_height() const { return Prefix(heights_.size()); }
  // The header pinned at the top of the view in the last Build, if any.
  std::optional<size_t> pinned_header() const { return pinned_; }
  bool IsHeader(size_t index) const;

 private:
  // Caches the heights the last layout measured for the rows built; true when positions must be
  // recomputed (Reset).
  bool MeasureBuilt(Ui& ui, size_t count, const KeyFn& key_of);
  // The rows to build for a view of view_h from content offset `offset`: [first_, last_).
  void ChooseRange(float offset, float view_h, size_t count);
  // Records row i as built with its element.
  void NoteBuilt(std::string_view key, const El& row, size_t i);
  // Recomputes positions and headers; returns the new index of the anchor row, if it is there.
  std::optional<size_t> Reset(size_t count, const KeyFn& key_of, const HeaderFn& is_header,
                              const HeightFn& estimate);
  void SetHeight(size_t i, float h);
  float Prefix(size_t n) const;   // sum of the first n heights
  size_t IndexAt(float y) const;  // the row covering content offset y
  void MoveSelection(size_t to);
  void TypeToFind(std::string_view typed, int64_t now_ms, size_t count, const LabelFn& label);
  // The nearest row from `from` in direction `step` (+1 / -1) that is not a header, or none.
  std::optional<size_t> Selectable(size_t from, int step) const;
  // The header of the section holding row i (i itself when it is one), or none.
  std::optional<size_t> HeaderAbove(size_t i) const;
  void HandleKeys(El& list, size_t count, float view_h, const LabelFn& label, int64_t now_ms);

  VirtualListOptions options_;
  SelectedFn fill_selected_;
  std::unordered_map<std::string, float> cache_;  // measured height by row key
  std::vector<float> heights_;                    // by index
  std::vector<float> tree_;                       // Fenwick tree over heights_
  std::vector<std::string> built_keys_;           // keys of the rows built (and the pinned one)
  std::vector<ElementId> built_ids_;              // their row elements
  std::vector<size_t> built_rows_;                // their indexes
  size_t count_ = 0;
  bool dirty_ = true;
  size_t first_ = 0, last_ = 0;
  std::optional<size_t> selected_;
  std::optional<size_t> scroll_to_;
  bool selection_changed_ = false;
  std::optional<size_t> clicked_;
  uint8_t click_mods_ = 0;
  std::string find_prefix_;
  int64_t find_last_ms_ = 0;
  std::vector<size_t> headers_;  // indexes of header rows, ascending
  std::optional<size_t> pinned_;
  // The row at the top of the view at the end of the last Build, and how far into it the top was.
  bool has_anchor_ = false;
  size_t anchor_index_ = 0;
  std::string anchor_key_;
  float anchor_delta_ = 0;
  float last_offset_ = 0;
  bool earlier_unloaded_ = false, built_earlier_unloaded_ = false;
  bool far_before_ = false, far_after_ = false;
  FarEnd far_end_asked_ = FarEnd::kNone;
  float view_top_ = 0, view_bottom_ = 0;  // what the view shows of the content in this Build
  // BuildInScroll: the row holding the keyboard focus in the last build, and the focused element.
  std::string focus_key_;
  size_t focus_index_ = 0;
  ElementId focused_;
  int reveal_frames_ = 0;  // frames left to bring focused_ into view
};

}  // namespace zuvi::gui
