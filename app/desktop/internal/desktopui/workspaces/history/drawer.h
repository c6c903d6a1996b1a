// The grid's detail drawer: a bar with the shown entry's title and the pager, favourite, delete
// and close actions, a body stage that slides and fades from one entry to the next, and the dock.
// The detail body and the dock are slots; an empty slot draws nothing.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/live/entry.h"
#include "gui/ui.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::history {

inline constexpr int64_t kDrawerSwitchMs = 210;

// The drawer's memory between frames: which entry it showed and the switch from one entry to
// another, timed on the frame clock. The shown entry is copied every frame (an entry shares its
// heavy parts), so the outgoing one can still be drawn while it slides away.
struct DrawerSwitch {
  bool initialized = false;
  std::string last_id;
  int last_idx = -1;
  Entry last_entry;
  std::optional<Entry> prev;
  int prev_idx = -1;
  float dir = 0;
  int64_t start_ms = 0;
  bool running = false;

  // Notes the entry shown at now (index j in the drawer's list, -1 when absent). requested_dir:
  // the pager's direction for this switch (0: none). animate: the drawer is open and motion is
  // not reduced.
  void Show(const Entry& e, int j, int requested_dir, bool animate, int64_t now_ms);
  // The switch's progress at now, 0 to 1 (eased); drops the outgoing entry once done.
  float Progress(int64_t now_ms);
  // The outgoing layers' progress: they are gone after two thirds of the switch.
  static float Outgoing(float p) { return p / 0.67f < 1 ? p / 0.67f : 1; }
};

// The pager: selects the entry step (-1 or +1) places from position j, wrapping around, and asks
// the grid to bring it into view. Returns the direction to animate with (0 when nothing moved).
int PagerStep(ViewState& v, const std::vector<Entry>& list, int j, int step);

// Closes the drawer and hands the keyboard back to the grid, whichever way it was closed: its X
// button takes the focus with the click and goes away with it.
void CloseDrawer(ViewState& v);

struct DrawerSlots {
  // The detail body of one entry in the drawer: entry, position, list, live (false for the
  // outgoing copy).
  std::function<void(const Entry&, int, const std::vector<Entry>&, bool)> body;
  std::function<void(const Entry&)> dock;
  std::function<void(ViewState&, const std::vector<std::string>&)> request_delete;
};

void GridDetailDrawer(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v,
                      const std::vector<Entry>& list, const DrawerSlots& slots);

}  // namespace zuvi::desktopui::history
