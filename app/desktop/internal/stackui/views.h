// What the floating stack's overlay draws each frame: the card deck that follows the pointer or
// the control bar with its buttons, their empty, error, full and completed states, and the cat
// perched on top. Everything comes from the snapshot and the inputs below; hover and press are the
// framework's.
//
// Thread safety: Render runs on the window's UI thread; the rest are pure functions (the icons are
// parsed once per process and shared).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/desktop/internal/stackhelper/stackhelper.h"
#include "app/desktop/internal/stackui/pixel_cat.h"
#include "app/desktop/internal/stackui/placement.h"
#include "app/desktop/internal/stackui/role.h"
#include "gui/ui.h"

namespace zuvi::stackui {

struct StackPalette {
  gui::Color card_bg, back_card_bg, border, dashed, warn_bg, warn_fg, white;
};
StackPalette PaletteFor(bool dark);

// One line: line breaks and tabs become spaces, the ends trimmed; nothing left shows "—".
std::string SingleLinePreview(std::string_view text);
// The paste key the hints name: Ctrl+V while it is intercepted, else the session's paste key.
std::string PasteShortcutHint(const stackhelper::Snapshot& s);

struct ViewProps {
  stackhelper::Snapshot snapshot;
  Actions actions;
  // The control bar's pill in window coordinates, each frame once it is laid out.
  std::function<void(float x, float y, float w, float h)> on_bar_layout;
};

void Render(gui::Ui& ui, DisplayMode mode, const CatFrame& cat, std::string_view language,
            const ViewProps& props);

}  // namespace zuvi::stackui
