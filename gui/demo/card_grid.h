// The demo's view: a scrollable grid of history cards with mixed Chinese, Latin and emoji text,
// hover and click feedback. Shared by the demo program and the frame benchmark.
//
// Thread safety: UI thread only.
#pragma once

#include <set>
#include <string>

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
};

// Builds one frame of the grid into ui.
void CardGridView(Ui& ui, CardGridState& state);

}  // namespace zuvi::gui::demo
