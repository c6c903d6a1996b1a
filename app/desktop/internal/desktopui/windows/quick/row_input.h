// What a result row and an image grid cell do with the pointer, shared by both: the pointer
// taking over the highlight, the hovered entry, the anchor rectangle of the active entry (kept
// within the visible list) and the clicks. One frame can carry several clicks (a busy machine
// draws seldom); each is kept while the rows are drawn and all are applied after the last row,
// top to bottom (gui tells which elements a frame clicked and the modifiers of its last click, not
// the order of the clicks):
//
//   RowClicks clicks;
//   for (...) RowInput(row, state, index, false, clicks);
//   ApplyRowClicks(state, clicks);
//
// Thread safety: UI thread only (inside the panel window's view function).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/windows/quick/state.h"
#include "gui/ui.h"

namespace zuvi::desktopui::quickpanel {

// The list saw the pointer at p: a new position gives the highlight back to the pointer.
void TrackListPointer(PanelState& s, gui::Point p);

// The row rectangle r clipped to the list viewport vp (a viewport without height: unchanged).
gui::Rect ClipToViewport(gui::Rect r, const gui::Rect& vp);

// A click on an entry's row or cell this frame.
struct RowClick {
  std::string id;    // the entry's ID
  uint8_t mods = 0;  // the modifiers held
  bool secondary = false;
};
using RowClicks = std::vector<RowClick>;

// Hover and anchor of the entry at index drawn as el; its click or right click goes to clicks.
// with_suggestion: the anchor is taken even while a suggestion is focused.
void RowInput(gui::El& el, PanelState& s, int index, bool with_suggestion, RowClicks& clicks);

// Applies the frame's clicks in the order they were drawn. Each finds its entry by ID among the
// rows as they are then; the clicks after one that pastes (or once the panel is closed) are moot.
void ApplyRowClicks(PanelState& s, const RowClicks& clicks);

}  // namespace zuvi::desktopui::quickpanel
