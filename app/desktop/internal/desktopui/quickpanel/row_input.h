// What a result row and an image grid cell do with the pointer, shared by both: the pointer
// taking over the highlight, the hovered entry, the anchor rectangle of the active entry (kept
// within the visible list) and the clicks.
//
// Thread safety: UI thread only (inside the panel window's view function).
#pragma once

#include "app/desktop/internal/desktopui/quickpanel/state.h"
#include "gui/ui.h"

namespace zuvi::desktopui::quickpanel {

// The list saw the pointer at p: a new position gives the highlight back to the pointer.
void TrackListPointer(PanelState& s, gui::Point p);

// The row rectangle r clipped to the list viewport vp (a viewport without height: unchanged).
gui::Rect ClipToViewport(gui::Rect r, const gui::Rect& vp);

// Hover, anchor, click and right click of the entry at index drawn as el. with_suggestion: the
// anchor is taken even while a suggestion is focused. Returns true when a click changed the rows
// (the caller stops drawing them this frame).
bool RowInput(gui::El& el, PanelState& s, int index, bool with_suggestion);

}  // namespace zuvi::desktopui::quickpanel
