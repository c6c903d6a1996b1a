// The row half of the panel model: the active entry, moving through rows, suggestions, the
// action menu and the relaxation offers, the preview debounce, and the frame tick that fires the
// panel's deadlines.
//
// Thread safety: UI thread only.
#pragma once

#include <memory>

#include "app/desktop/internal/desktopui/windows/quick/state.h"

namespace zuvi::desktopui::quickpanel {

// Once per frame, first: takes the frame time, fires due deadlines and pumps the live data.
void Tick(PanelState& s, int64_t now_ms, std::weak_ptr<Waker> waker);
bool IsBlurPending(const PanelState& s);
// Dismisses the panel after it lost the focus.
void DismissBlur(PanelState& s);

// The row under the pointer until a key is pressed, else the selected one; -1 for none.
int ActiveIndex(const PanelState& s);
const PanelEntry* Active(const PanelState& s);
// The entry the detail satellite shows.
const PanelEntry* PreviewEntry(const PanelState& s);
void SchedulePreview(PanelState& s);
void SelectRow(PanelState& s, int index);
void Navigate(PanelState& s, bool down);
void PageNavigate(PanelState& s, bool down);
void TogglePreviewNow(PanelState& s);
// Scrolls the previewed text by dy (positive: down); nothing while the menu is open or nothing is
// previewed.
void ScrollPreview(PanelState& s, double dy);
// Switches an image preview between fitting and actual size; false: the key is not used.
bool ToggleImageActualSize(PanelState& s);

}  // namespace zuvi::desktopui::quickpanel
