// The panel's keyboard while the focus stays in its search field: the raw keys the field sees
// first (Space ticks, Alt+S), the configured panel shortcuts with two-stroke bindings, and the
// fixed key map of the list, the action menu and the Enter family.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "app/desktop/internal/desktopui/windows/quick/state.h"
#include "gui/input.h"

namespace zuvi::desktopui::quickpanel {

inline constexpr int64_t kSecondStrokeMs = 1'000;

// A stroke of a configured binding; key kUnknown for none.
struct Stroke {
  gui::KeyCode key = gui::KeyCode::kUnknown;
  uint8_t mods = gui::kModNone;
  friend bool operator==(const Stroke&, const Stroke&) = default;
};

// The key presses of one binding text ("mod+shift+f", "ctrl+j ctrl+x"); empty when it cannot be
// read or names a key the panel cannot receive.
std::vector<Stroke> ParseBinding(std::string_view binding);

// The raw handler, before the field edits: true when the key was used.
bool RawKey(PanelState& s, const gui::KeyPress& key);
// A key that does not type text: true when it was a panel command (the field does not see it).
bool CommandKey(PanelState& s, const gui::KeyPress& key);
// Ctrl+Q, wherever the focus is: closes the panel and returns the focus to the target.
void QuitPanel(PanelState& s);
// The number keys: picks the index-th row (or visible grid cell) and pastes it, or ticks it.
void SelectAndPaste(PanelState& s, int index, bool plain);

}  // namespace zuvi::desktopui::quickpanel
