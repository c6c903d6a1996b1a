// The transfer centre's own state: whether its popover is open and the tab it shows. Only the
// transfers folder names it; the tracked operations it lists are the live model's
// (LiveState::tracking), and the rest of the window reaches the centre through the functions of
// centre.h.
//
// Thread safety: UI thread only.
#pragma once

#include <string>

#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::transfers {

struct TransferCentreState {
  bool popover_open = false;
  std::string filter;  // "all", "active" or "done"; "all" from the first draw
};

inline TransferCentreState& TransferCentre(ViewState& v) {
  return v.states.Of<TransferCentreState>();
}

inline const TransferCentreState& TransferCentre(const ViewState& v) {
  return v.states.Read<TransferCentreState>();
}

}  // namespace zuvi::desktopui::transfers
