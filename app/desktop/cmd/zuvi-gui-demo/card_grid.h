// The demo's view, drawn with the desktop kit (no colour of its own): a scrollable grid of history cards with mixed Chinese, Latin and emoji text,
// hover and click feedback (colour transitions), a header with a search input, a menu with a
// submenu (both fading in and out) and a segmented switch whose indicator slides between its
// segments, toasts that enter, slide and leave, and a list view (history_list.h).
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/desktop/cmd/zuvi-gui-demo/history_list.h"
#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/vadorir/toast.h"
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
  vadorir::ToastStore toasts;
  int64_t toast_ms = 2500;
  std::unique_ptr<HistoryList> history;  // made when the list page is first shown
};

// Queues a toast shown from the frame at now_ms.
void ShowToast(CardGridState& state, std::string text, int64_t now_ms);

// Builds one frame of the grid into ui, drawn with the desktop kit.
void CardGridView(Ui& ui, CardGridState& state);
// One card of the grid.
void Card(Ui& ui, const desktopkit::Kit& kit, CardGridState& state, int i);

}  // namespace zuvi::gui::demo
