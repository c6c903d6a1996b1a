// The long-lived state of one list or card grid of the desktop kit (ListState), the history item
// record of list rows (ItemListItem), the standard list look, and the text highlighting the rows
// share.
//
// A ListState is owned by the view that shows the list and passed by reference to the list or grid
// component every frame; the components hold nothing themselves. One frame runs, in order:
// Begin, VpCommands, Bind, ApplyPendingScroll, the virtual list and its rows, ScrubPlaceholders,
// Settle, Visible. The view reads the frame's results (Changed, Activated, DeleteRequested, ...)
// after the component returns and makes requests (Select, ScrollTo, ScrollToTop) between frames;
// requests take effect at the next frame's Bind or ApplyPendingScroll.
//
// Keyboard and pointer selection over the virtual list (gui/virtual_list.h): Up/Down, Home/End and
// PageUp/PageDown move the cursor and select only the reached row; with Shift they extend the
// selection from the anchor; with Ctrl they move the cursor only. Ctrl+A selects every item row,
// Ctrl+Space toggles the cursor row, a click selects one row, Ctrl-click toggles it and Shift-click
// extends the selection from the anchor to it. Header rows are skipped by all of it.
//
// Thread safety: UI thread only; nothing is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopkit/grid_item.h"
#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopkit/menu.h"
#include "gui/virtual_list.h"

namespace zuvi::desktopkit {

// A paging request (ListState::nav) or the side the cursor was pulled in from (ListState::move).
enum ListNav : int { NavNone = 0, NavEarlier = 1, NavLater = 2 };

// A window of a longer history: the loaded items start at Offset of Total.
struct HistoryWindowViewport {
  int64_t Total = 0;
  int64_t Offset = 0;       // negative counts as 0
  std::string ResetKey;     // identity of the result set: a change resets the cursor, scrolls up
  int64_t ScrollToTop = 0;  // every change of the counter scrolls to the top once
  std::string Reveal;       // an item to bring into view once; empty for none
};

// The set of selected keys with a change counter.
struct SelectionSet {
  std::set<std::string, std::less<>> keys;
  uint64_t changes = 0;

  bool Has(std::string_view k) const { return keys.contains(k); }
  void Add(std::string_view k) {
    if (keys.emplace(k).second) ++changes;
  }
  void Remove(std::string_view k) {
    if (auto it = keys.find(k); it != keys.end()) {
      keys.erase(it);
      ++changes;
    }
  }
  void Toggle(std::string_view k) { Has(k) ? Remove(k) : Add(k); }
  void Clear() {
    if (!keys.empty()) ++changes;
    keys.clear();
  }
};

// The card grid's part of the state.
struct GridSel {
  int cols = 0;
  float width = 0;               // usable content width of the last layout; 0 before it
  int anchor = 0;                // fixed end of a Shift range (item index)
  std::vector<int> rowOf;        // grid row of each item index
  std::string hover;             // card under the pointer this frame
  std::vector<std::string> ids;  // item IDs in display order
  // The first card of each row of the leading group in the last row plan, while that group may
  // begin before the loaded items (see BuildGridPlan).
  std::set<std::string, std::less<>> leadStarts;
  // The cards built in the last frame, and those built in this one.
  std::unordered_set<std::string> built, building;
};

// What a card grid's row plan is made from, to tell when it changed.
struct GridShape {
  int cols = 0;
  int64_t offset = 0, total = 0;
  size_t items = 0;
  std::vector<std::pair<std::string, int64_t>> groups;
  friend bool operator==(const GridShape&, const GridShape&) = default;
};

enum GlRowKind : uint8_t { GlItem = 0, GlHeader = 1, GlPlaceholder = 2 };

// The grouped list's rows, one entry per row.
struct RowPlan {
  std::vector<std::string_view> ids;  // item ID, or empty (views into the props' items)
  std::vector<GlRowKind> kinds;
  std::vector<int> items;              // position in Items, or -1
  std::vector<int> groups;             // position in Groups, or -1
  std::vector<int64_t> abs;            // position in the whole history
  int loadedStart = 0, loadedEnd = 0;  // (0, 0) without a viewport
};

// One row of the card grid.
struct GgRow {
  int header = -1;  // group index of a header row
  int first = -1;   // first card's item index; -1 for header and placeholder rows
  int n = 0;        // cards in the row (placeholders: items the row stands for)
  friend bool operator==(const GgRow&, const GgRow&) = default;
};

struct GridPlan {
  std::vector<GgRow> rows;
  int loadedStart = 0, loadedEnd = 0;
};

// What a list's or grid's rows were made from, to tell a frame over the same unchanged model: the
// caller's revision (0: unknown) over the same item and group storage, window and columns.
struct ModelKey {
  int layout = 0;  // 0: none, 1: grouped list, 2: card grid
  uint64_t revision = 0;
  const void* items = nullptr;
  size_t itemCount = 0;
  const void* groups = nullptr;
  size_t groupCount = 0;
  int64_t offset = 0, total = 0;
  int cols = 0;
  friend bool operator==(const ModelKey&, const ModelKey&) = default;
  // Whether the rows made for `last` can be reused for this frame.
  bool Same(const ModelKey& last) const { return revision != 0 && *this == last; }

  // The key of a grouped list's or grid's props (Revision, Items, Groups, Viewport).
  template <typename Props>
  static ModelKey Of(const Props& props, int layout, int cols) {
    return ModelKey{.layout = layout,
                    .revision = props.Revision,
                    .items = props.Items.data(),
                    .itemCount = props.Items.size(),
                    .groups = props.Groups.data(),
                    .groupCount = props.Groups.size(),
                    .offset = props.Viewport ? props.Viewport->Offset : 0,
                    .total = props.Viewport ? props.Viewport->Total : -1,
                    .cols = cols};
  }
};

struct ListState {
  float tableWidth = 0;
  std::map<std::string, float> tableColumnWidths;
  gui::VirtualList list{gui::VirtualListOptions{.estimated_height = 60, .overscan = 240}};
  GridSel grid;
  SelectionSet sel;
  int cur = -1;
  std::vector<std::string> ids;
  std::unordered_map<std::string, int> rowOf;
  std::vector<std::string> pendingSelection;
  bool changed = false;
  std::string prevSel;
  std::string clicked;
  bool clickedB = false;
  std::string activated;
  bool activatedB = false;
  std::vector<std::string> deleted;
  bool deletedB = false;
  std::string menuPick;
  std::vector<std::string> menuIDs;
  bool menuB = false;
  std::string hoverID;
  bool menuOpen = false;
  std::vector<std::string> menuTarget;
  bool endReached = false;
  bool endWas = false;
  int64_t first = 0;
  int64_t last = -1;
  ListNav nav = NavNone;
  ListNav move = NavNone;
  bool started = false;
  int64_t vpTop = 0;
  std::string vpReset;
  std::string vpReveal;
  bool pendingScrollTop = false;
  std::string pendingScrollID;
  bool pendingFocus = false;
  // The bound rows are a window of a longer list with rows before and after them, whose far
  // ends the view brings in: a plain Home or End asks for them (FarEndAsked) instead of moving
  // to the window's first or last row.
  bool farBefore = false, farAfter = false;
  ListNav farEnd = NavNone;  // per frame: the far end a key asked for

  // ---- the view's side ----
  // The selected IDs: those bound this frame in row order, then the others sorted by byte value.
  std::vector<std::string> Selection() const;
  // Makes the selection exactly ids and puts the cursor on the last of them that is bound; the
  // ones not bound yet place the cursor at the next Bind. Reports no change.
  void Select(const std::vector<std::string>& select);
  bool Changed() const { return changed; }
  std::optional<std::string> Clicked() const;
  std::optional<std::string> Activated() const;
  std::optional<std::vector<std::string>> DeleteRequested() const;
  // The picked context-menu entry and the items it applies to.
  std::optional<std::pair<std::string, std::vector<std::string>>> MenuChosen() const;
  const std::string& Hovered(bool in_grid) const { return in_grid ? grid.hover : hoverID; }
  std::pair<int64_t, int64_t> VisibleRange() const { return {first, last}; }
  void ScrollTo(std::string_view id);
  void ScrollToTop();
  // Gives the list the keyboard focus when it is next built.
  void Focus() { pendingFocus = true; }
  void SetFarEnds(bool before, bool after) {
    farBefore = before;
    farAfter = after;
  }
  // The far end Home (NavEarlier) or End (NavLater) asked for this frame.
  std::optional<ListNav> FarEndAsked() const {
    return farEnd == NavNone ? std::nullopt : std::optional<ListNav>(farEnd);
  }

  // ---- the components' side (one frame, in this order) ----
  void Begin();
  void VpCommands(const std::optional<HistoryWindowViewport>& viewport);
  // Rows equal to the last frame's are not copied again (a long list binds the same rows every
  // frame while it scrolls). unchanged: the caller knows row_ids are the rows bound last frame,
  // which are then not compared.
  void Bind(std::span<const std::string_view> row_ids, std::function<bool(size_t)> header,
            bool unchanged = false);
  void Bind(const std::vector<std::string>& row_ids, std::function<bool(size_t)> header);
  void ApplyPendingScroll(const std::function<std::optional<int>(std::string_view)>& lookup);
  // Builds the virtual list over the bound rows (row draws one row's content) and applies the
  // keyboard and pointer selection. multi: a multi-selection list (Space toggles the cursor row);
  // else the selection mirrors the cursor.
  gui::El BuildList(gui::Ui& ui, gui::Key key, bool multi,
                    const std::function<std::string_view(size_t)>& label,
                    const std::function<void(size_t)>& row);
  void ScrubPlaceholders(int start, int end);
  // The focus the view asked for goes to the list element just built.
  void ApplyPendingFocus(gui::Ui& ui, const gui::El& list);
  void Settle(gui::El& list);
  // Enter: reports the cursor's item of items as activated, else, with no cursor, the one item
  // selected.
  void Activate(const std::vector<std::string>& items);
  void Visible(size_t rows, const std::function<int64_t(size_t)>& map, int start, int end);
  void GridRange(int anchor, int index);

  // ---- internal steps ----
  std::string SelKey() const;
  int SelectionRow(const std::vector<std::string>& select) const;
  // Where the item at index `at` of `before` (the rows or items bound last) is now (rowOf); `at`
  // itself when it named no item, -1 when its item is gone (its index names another item now).
  int Renumbered(const std::vector<std::string>& before, int at) const;
  // After the rows were renumbered (Renumbered), keeps the virtual list's cursor on the row of
  // ours: without scrolling when the rows bound last were the same component's (a refresh must
  // not move the view), into view after a switch between the list and the grid, where the
  // scroll position of the other's rows means nothing here.
  void FollowCursor(size_t row, bool in_grid);
  bool ApplyPendingSelection();
  // The key of row i: its ID, or a NUL byte, "row" and the row number.
  std::string RowKey(size_t i) const;
  bool IsHeader(size_t i) const { return header_ && i < ids.size() && header_(i); }
  // The row the cursor moves to from `from` by `step` rows, skipping headers; none when there is
  // no item row that way.
  std::optional<size_t> Selectable(int64_t from, int step) const;
  // One key press on the focused list that the virtual list leaves to the kit (any with Shift or
  // Ctrl, and Space in a multi-selection list); page is the rows per page. Returns whether the key
  // was used.
  bool NavKey(const gui::KeyPress& key, size_t page, bool multi);
  // The cursor moved to `to` by the keyboard: selects only it (plain), extends from the anchor
  // (Shift) or only moves (Ctrl).
  void MoveCursor(size_t to, uint8_t mods);
  // A click on the item row: selects only it, extends from the anchor to it (Shift) or toggles it
  // and makes it the anchor (Ctrl); a single-selection list takes every click as a plain one.
  void ClickRow(size_t row, uint8_t mods, bool multi);
  // Records a row element's last layout against the list's, for the visible range.
  void NoteRow(size_t i, const std::optional<gui::Rect>& row, const std::optional<gui::Rect>& view);
  // The visible rows of the last layout from the rows built this frame (their last layouts). When
  // none of them was laid out before, the last range stands, unless the rows changed: it then
  // named other rows, and the range is unknown (-1, -1) until the next layout.
  void UpdateVisible(const std::vector<std::pair<size_t, std::optional<gui::Rect>>>& built,
                     const std::optional<gui::Rect>& view, size_t rows);

  // Bookkeeping of the current frame (not part of the persistent model).
  std::function<bool(size_t)> header_;
  std::string row_key_;                    // the key the virtual list's key callback returned last
  int anchor_ = -1;                        // fixed end of a Shift range of the list
  int64_t vis_first_ = 0, vis_last_ = -1;  // laid-out visible rows (last layout)
  int64_t note_first_ = -1, note_last_ = -1;
  GridShape grid_shape_;  // what the grid's row plan was made from last frame
  ModelKey model_;        // what the rows below and ids were made from last frame
  RowPlan row_plan_;      // the grouped list's rows
  GridPlan grid_plan_;    // the card grid's rows
  bool inGrid_ = false;   // the rows bound last were the card grid's
  bool rebound_ = false;  // the rows bound this frame differ from the last frame's
};

// The Delete key with no modifier, delivered to the element this frame.
bool DeleteKey(gui::El& el);

// ---- history items as list rows ----

struct ItemListItem {
  std::string ID;
  std::string Title;
  std::string Subtitle;
  bool Monospace = false;
  std::function<void()> Leading;
  std::function<void()> Trailing;
  std::vector<std::string> Highlight;
  bool CardRow = false;
  std::string Excerpt;
  ContentKind ExcerptKind = KindText;
  std::string Time;
  std::string Meta;
  ImageSource SourceIcon;
  std::string SourceAppName;
  ImageSource SourceAppIcon;
  ContentKind Kind = KindText;
  std::string KindLabel;
  bool Pinned = false;
  std::vector<GridTag> Tags;
  ImageSource Image;
  std::optional<gui::Color> ColorSwatch;
  std::string VideoBadge;
  desktopkit::ImageDrawOver ImageDrawOver;
  bool ImageLoading = false;
  std::function<void()> OnCopy;
  std::string CopyLabel;
};

// The standard look of the kit's lists (the same in both modes).
struct ListLook {
  float rowH = 60;
  float padX = 12;
  float gap = 12;
  float radius = 0;
  float rowGap = 0;
  float titleSize = 14;
  float metaSize = 12.5f;
  float headerH = 34;
  float cellPadX = 0;
  bool separators = true;
  bool pill = false;
};

struct ListRowSpec {
  std::string_view title;
  std::string_view subtitle;
  bool mono = false;
  std::span<const std::string> highlight;
  std::function<void()> leading;
  std::function<void()> trailing;
  const bool* check = nullptr;
  bool first = false;
};

// The colours the list themes give rows (the virtual list draws no selection of its own: rows
// paint the theme's fills).
struct ListTheme {
  gui::Color selected;
  gui::Color hover;
  gui::Color selectedText;
  gui::Color focusRing;
  float radius = 0;
};

// Builds the context menu's entries for the items it targets.
using ListMenuBuilder = std::function<std::vector<MenuEntry>(const std::vector<std::string>&)>;

// ---- highlighting ----

struct HighlightStyle {
  float Size = 0;
  int Weight = 0;
  gui::Color Color;  // the zero colour: text-primary
  bool Mono = false;
  bool SingleLine = false;
  int MaxLines = 0;
  bool OnDark = false;
};

struct HighlightRuns {
  std::vector<std::string> runs;
  std::vector<bool> matched;
};

// Cuts text into maximal runs that match one of the terms (case-insensitive, code point by code
// point, every occurrence, overlapping ones too) or not. The runs concatenate to text.
HighlightRuns HighlightRunsOf(std::string_view text, std::span<const std::string> terms);
// The same from half-open code point ranges (as the history search previews give them); ranges
// out of the text are clipped.
HighlightRuns HighlightRunsFromRanges(std::string_view text,
                                      std::span<const std::pair<int, int>> ranges);
// Every line feed and carriage return becomes a space, then the ends are trimmed; a text of blanks
// stays blanks.
std::string SingleLineText(std::string_view text);

// The mark's background and text colours (on_dark: the text lies on a dark surface in either mode).
std::pair<gui::Color, gui::Color> SearchHighlightColors(const Kit& kit, bool on_dark);
// text with the terms marked; plain text when nothing matches.
gui::El HighlightedText(const Kit& kit, gui::Ui& ui, std::string_view text,
                        std::span<const std::string> terms, HighlightStyle style);
// The same with the marks given as code point ranges.
gui::El HighlightedRanges(const Kit& kit, gui::Ui& ui, std::string_view text,
                          std::span<const std::pair<int, int>> ranges, HighlightStyle style);

// ---- rows ----

// What a row drawer gets from the list: the row number and whether it is selected, the cursor,
// and whether the list has focus.
struct RowHandle {
  gui::Ui& ui;
  size_t row = 0;
  bool selected = false;
  bool cursor = false;
  bool focused = false;
};

ListLook ListLookOf(const Kit& kit);
// The plain list and the card list themes (the card rows draw their own selection and hover).
ListTheme PlainListTheme(const Kit& kit);
ListTheme CardListTheme(const Kit& kit);

// Puts back the framework theme that was in force before a list theme, when called or, at the
// latest, when dropped; only once.
class ThemeRestore {
 public:
  ThemeRestore(gui::Ui& ui, gui::Theme previous) : ui_(&ui), previous_(std::move(previous)) {}
  ThemeRestore(ThemeRestore&& o) noexcept
      : ui_(std::exchange(o.ui_, nullptr)), previous_(std::move(o.previous_)) {}
  ThemeRestore(const ThemeRestore&) = delete;
  ThemeRestore& operator=(const ThemeRestore&) = delete;
  ThemeRestore& operator=(ThemeRestore&&) = delete;
  ~ThemeRestore() { (*this)(); }
  void operator()() {
    if (ui_ != nullptr) std::exchange(ui_, nullptr)->theme() = std::move(previous_);
  }

 private:
  gui::Ui* ui_;
  gui::Theme previous_;
};
// Put the plain or the card list theme in force on ui: the framework list built next fills its
// rows' selection and hover from it, and the focus ring takes its colour.
[[nodiscard]] ThemeRestore WithListTheme(const Kit& kit, gui::Ui& ui);
[[nodiscard]] ThemeRestore WithCardListTheme(const Kit& kit, gui::Ui& ui);
gui::Color SelectionFill(const Kit& kit, bool active);
gui::Color ListHoverFill(const Kit& kit);
std::pair<gui::Color, gui::Color> RowColors(const Kit& kit, bool selected, bool window_active);
gui::El ListRow(const Kit& kit, const RowHandle& row, const ListRowSpec& spec);
gui::El RowTitle(const Kit& kit, gui::Ui& ui, std::string_view title, bool mono,
                 std::span<const std::string> highlight, float size, gui::Color color);
gui::El RowCheck(const Kit& kit, gui::Ui& ui, bool checked, bool selected, bool window_active);
// A history item as a card row: a leading tile (colour, video, thumbnail, application or kind),
// the title line with pin and time, the excerpt, the meta line with tags, and a quick copy button
// while the row is hovered and no context menu is open. Draws its own selection and hover.
gui::El L1ListRow(const Kit& kit, gui::Ui& ui, bool menu_open, const RowHandle& row,
                  const ItemListItem& item);

// The drawn context menu of a list or grid element, called after the element is built. A
// secondary click inside the element opens it at the pointer: a hovered item that is not selected
// becomes the whole selection (reported as no change) and the cursor's item; the selection is the
// menu's target, and with nothing selected no menu opens. A pick closes the menu and is reported
// through the state (MenuChosen) with the targets; Escape or a press outside closes it. Nothing
// happens without a builder. The open flag is the state's menuOpen.
void ListContextMenu(const Kit& kit, gui::Ui& ui, gui::El& list, ListState& state,
                     const ListMenuBuilder& menu, std::string_view hovered);

}  // namespace zuvi::desktopkit
