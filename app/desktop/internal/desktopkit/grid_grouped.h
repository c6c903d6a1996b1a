// The grouped card grid: history items as cards in a responsive grid divided into the groups of
// the grouped list, each opened by a full-width header that stays pinned while its rows pass. The
// grid is the framework's virtual list over grid rows, so only the rows in view are built; with a
// viewport it stands for a window of a longer history with placeholder rows. Keyboard navigation
// is two-dimensional (Left/Right by one item, Up/Down by a row of columns, PageUp/PageDown by the
// rows in view, Shift for ranges).
//
// All state lives in the caller's ListState, in the fields the grouped list uses too (the
// selection holds item IDs in both), so one state serves a view that switches layouts. In the grid
// `cur` is an item index and `rowOf` maps an item ID to its item index.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/grid_item.h"
#include "app/desktop/internal/desktopkit/list_grouped.h"

namespace zuvi::desktopkit {

struct GroupedGridProps {
  std::optional<HistoryWindowViewport> Viewport;
  std::string Label;
  std::vector<ListGroup> Groups;
  std::vector<GridItem> Items;
  // Items before the first are not loaded (a window that moved on through a longer history): the
  // first group may begin before it. Implied by a Viewport's Offset above 0.
  bool EarlierUnloaded = false;
  // Changes with every change of Groups or Items, as GroupedListProps::Revision.
  uint64_t Revision = 0;
  float Size = 0.4f;     // card size, 0 (smallest) to 1 (largest); clamped
  ListMenuBuilder Menu;  // the context menu of the targeted items; none without
  std::function<void()> Footer;
};

struct GridMetrics {
  float minCardW = 0, cardH = 0;
  static constexpr float kGap = 12, kPadX = 16, kAssumedWidth = 640;
};
GridMetrics GridMetricsFor(float size);
// Columns for a usable width (0 or less: the assumed width before the first layout); at least 1.
int GridColumns(float width, float size);
// The row plan; fills the grid state's ids and the row of each item. Each group's rows are cut
// from its first card, except a leading group that may begin before the loaded items: its rows
// keep the first cards they had in the last plan, so a page that moves the window leaves the rows
// in view as they were.
GridPlan BuildGridPlan(const GroupedGridProps& props, int cols, GridSel& grid);
// The grid's keys on its state (n items, cols columns, page cards to a page: PageUp and PageDown
// move by it, by a row at least). Returns the item to scroll into view.
std::optional<int> GridKeys(ListState& state, std::span<const gui::KeyPress> keys, int cols,
                            int page);
// Publishes the grid's item IDs and notes a selection change. unchanged: the grid's items are the
// ones it published last frame.
void GridSettle(ListState& state, bool unchanged = false);
// The visible item range from the visible rows (f, l) of the last layout, and paging requests.
void VisibleGrid(ListState& state, const std::vector<GgRow>& rows, int64_t offset, int loaded_start,
                 int loaded_end);

gui::El GroupedGrid(const Kit& kit, gui::Ui& ui, ListState& state, const GroupedGridProps& props);
gui::El GridGroupHeader(const Kit& kit, gui::Ui& ui, const ListGroup& group);

}  // namespace zuvi::desktopkit
