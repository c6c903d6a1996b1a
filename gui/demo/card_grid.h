// The demo's view: a scrollable grid of history cards with mixed Chinese, Latin and emoji text,
// hover and click feedback (colour transitions), a header with a search input, a menu with a
// submenu (both fading in and out) and a segmented switch whose indicator slides between its
// segments, toasts that enter, slide and leave, and a list view (gui/demo/history_list.h).
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gui/demo/history_list.h"
#include "gui/ui.h"

namespace zuvi::gui::demo {

struct CardGridState {
  int cards = 300;
  std::set<int> selected;
  int last_clicked = -1;
  bool frameless = false;
  std::string search;
  bool menu_open = false;
  bool submenu_open = false;
  enum class Page : uint8_t { kCards, kList };
  Page page = Page::kCards;
  struct Toast {
    int id = 0;
    std::string text;
    int64_t shown_ms = 0;
  };
  std::vector<Toast> toasts;  // oldest first
  int next_toast = 0;
  int64_t toast_ms = 2500;
  std::unique_ptr<HistoryList> history;  // made when the list page is first shown
};

// Queues a toast shown from the frame at now_ms.
void ShowToast(CardGridState& state, std::string text, int64_t now_ms);

// Builds one frame of the grid into ui.
void CardGridView(Ui& ui, CardGridState& state);

}  // namespace zuvi::gui::demo
