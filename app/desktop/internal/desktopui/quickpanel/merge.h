// Merge and paste (or copy) of the ticked entries: the guards and the eligibility message here;
// the submission of the merged text runs through the merger the panel is given.
//
// Thread safety: UI thread only.
#pragma once

#include "app/desktop/internal/desktopui/quickpanel/state.h"

namespace zuvi::desktopui::quickpanel {

// Whether the panel can merge at all (a merger is installed).
bool CanMerge(const PanelState& s);
// Does nothing while a merge runs or a search is due; an ineligible selection puts its reason
// into the failure line; an eligible one starts the merger.
void MergeAndApply(PanelState& s, bool paste, bool keep_open);

}  // namespace zuvi::desktopui::quickpanel
