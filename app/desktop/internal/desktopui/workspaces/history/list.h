// The history as a grouped list or card grid: rows and cards built from the visible entries (kept
// from frame to frame and rebuilt only when what they show changes), drawn with the component
// kit, and what the user did with them this frame handed on: selection, activation, copy, the
// context menu and the Delete key; the visible range drives paging and detail loading.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/grid_grouped.h"
#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopkit/list_grouped.h"
#include "app/desktop/internal/desktopui/workspaces/history/rows.h"
#include "gui/ui.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::history {

// What other parts of the main window lend the history list; an empty hook does nothing.
struct ListHooks {
  // Empty: ToggleFavorites.
  std::function<void(ViewState&, const std::vector<std::string>& ids)> toggle_favorites;
  std::function<void(ViewState&, const std::vector<std::string>& ids)> request_delete;
  std::function<void(ViewState&, std::string_view target, const std::vector<std::string>& ids)>
      send_to;
  // The item menu for the targeted IDs.
  std::function<std::vector<desktopkit::MenuEntry>(const ViewState&,
                                                   const std::vector<std::string>& ids)>
      item_menu;
};

// The rows and cards of the visible entries and their groups, with the revision the kit compares.
// They live in the kit's props, kept from frame to frame, so that a frame copies no row.
class RowCache {
 public:
  // Brings the rows (list) or the cards (grid) up to date with entries (the live model's
  // history rows, or a vector that is never edited in place). Does nothing more than compare
  // when neither the entries' revision, the vector nor the view's texts moved; else it stamps
  // every entry and rebuilds only those whose shown fields changed (an entry that moved keeps
  // its record), and all of them when the view's texts changed.
  void Update(const ViewState& v, const std::vector<Entry>& entries, bool grid);

  uint64_t revision() const { return revision_; }
  // How many rows or cards the last Update built, and how many entries it stamped (for tests).
  size_t built() const { return built_; }
  size_t stamped() const { return stamped_; }
  std::vector<desktopkit::ItemListItem>& rows() { return list_.Items; }
  std::vector<desktopkit::GridItem>& cards() { return grid_props_.Items; }
  std::vector<desktopkit::ListGroup>& groups() { return groups_; }
  // The picture shown by each entry (none when it has none).
  const std::vector<desktopkit::ImageSource>& images() const { return images_; }
  // The kit's props over the rows or the cards and their groups, as the last Update left them.
  desktopkit::GroupedListProps& list_props() { return list_; }
  desktopkit::GroupedGridProps& grid_props() { return grid_props_; }
  // The indexes of the rows or cards the last Update built, in order.
  const std::vector<size_t>& fresh() const { return fresh_; }
  // Records who the rows' actions are bound to; true when that changed or every row was rebuilt,
  // so that every row needs its actions again (else only the fresh ones).
  bool Rebind(const void* view, const void* hooks, const void* ui);

 private:
  // Moves the records of entries that are still there to their new places when the entries
  // moved; kept_ then says which places hold an entry's earlier record. Whether they moved.
  bool Realign(const std::vector<Entry>& entries, bool grid);
  // Makes the groups again (their totals may change with no row changing: a count came in); the
  // list hears of them when they differ or the rows changed.
  void Regroup(const ViewState& v, const std::vector<Entry>& entries, bool rows_changed);

  uint64_t revision_ = 0;
  size_t built_ = 0;
  size_t stamped_ = 0;
  bool grid_ = false;
  bool all_ = false;
  uint64_t context_ = 0;
  // The entries the rows were last brought up to date with.
  struct Seen {
    const void* vector = nullptr;
    const Entry* data = nullptr;
    size_t size = 0;
    uint64_t revision = 0;
    friend bool operator==(const Seen&, const Seen&) = default;
  };
  Seen seen_;
  const void* bound_[3] = {nullptr, nullptr, nullptr};
  std::vector<uint64_t> stamps_;
  std::vector<bool> kept_;
  std::vector<size_t> fresh_;
  desktopkit::GroupedListProps list_;
  desktopkit::GroupedGridProps grid_props_;
  std::vector<desktopkit::ListGroup> groups_;
  std::vector<desktopkit::ImageSource> images_;
  PictureImages pictures_;
};

// A fingerprint of what a row or card of the entry shows. Long texts count by their size, head
// and tail: a row shows only their beginning, and an item's content does not change in place.
uint64_t EntryStamp(const ViewState& v, const Entry& e);

// Draws the list or the grid of the visible entries and applies this frame's input.
void HistoryList(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v, RowCache& cache,
                 const std::vector<Entry>& entries, const ListHooks& hooks);

// The input handling after drawing, in order: paging and prefetch, selection, activation, the
// context menu, detail loading and the Delete key.
void AfterListDrawn(ViewState& v, const std::vector<Entry>& entries, const ListHooks& hooks);

}  // namespace zuvi::desktopui::history
