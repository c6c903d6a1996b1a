// The demo's list view: 100,000 history rows grouped by day under pinned day headers, rows of
// one or two lines, keyboard and pointer selection, type-to-find, and a detail pane that
// cross-fades when the selection moves.
//
// Thread safety: UI thread only.
#pragma once

#include <string>
#include <vector>

#include "gui/ui.h"
#include "gui/virtual_list.h"

namespace zuvi::gui::demo {

class HistoryList {
 public:
  explicit HistoryList(size_t rows = 100'000);

  // Builds the list and the detail pane into the current parent (a row that fills the page).
  void View(Ui& ui);

  VirtualList& list() { return list_; }
  size_t size() const { return rows_.size(); }
  bool IsHeader(size_t i) const { return rows_[i].header; }

 private:
  struct RowInfo {
    bool header = false;
    int day = 0;   // days before today
    int item = 0;  // item number (rows) or the day's item count (headers)
    std::string key;
    std::string label;  // title of an item row; empty for headers
  };
  void HeaderRow(Ui& ui, const RowInfo& r);
  void ItemRow(Ui& ui, size_t i, const RowInfo& r);
  void Detail(Ui& ui);

  std::vector<RowInfo> rows_;
  VirtualList list_;
};

}  // namespace zuvi::gui::demo
