// Overlays drawn inside the window, each on its own layer above the page: popovers anchored to a
// rectangle (an element's bounds, or the pointer for context menus) that flip to the other side
// at the window's edges, menus and submenus (popovers holding a focus group; a submenu is a
// popover built inside its item), tooltips shown after a delay, and modal dialogs over a backdrop
// that give focus back to their opener when they close. `El::Dismissed()` reports an outside
// press or Escape (the topmost overlay only) with its reason; the view decides to close.
//
// Thread safety: as Ui (UI thread, inside the view function).
#pragma once

#include <cstdint>
#include <optional>

#include "gui/color.h"
#include "gui/geometry.h"
#include "gui/presence.h"

namespace zuvi::gui {

enum class DismissReason : uint8_t { kNone, kOutsidePress, kEscape };

enum class Side : uint8_t { kBottom, kTop, kRight, kLeft };
enum class SideAlign : uint8_t { kStart, kCenter, kEnd };

struct Placement {
  Side side = Side::kBottom;
  SideAlign align = SideAlign::kStart;
  float gap = 4;     // between the anchor and the overlay
  float margin = 8;  // kept free at the window's edges
};

// Where an overlay of `size` goes against `anchor` inside `window`: on the asked side when it fits,
// else on the opposite side when that fits better, then shifted along the edge to stay inside.
Rect PlaceAgainst(const Rect& anchor, Size size, Size window, const Placement& placement);

struct TooltipOptions {
  int64_t delay_ms = 600;  // hover time before it shows
  Placement placement{Side::kTop, SideAlign::kCenter, 6, 8};
  Color background = Color::Rgba(0x111827ee);
  Color text_color = Color::Rgb(0xffffff);
  // The caller builds the content in the returned element (the text is not drawn).
  bool custom_content = false;
};

struct DialogOptions {
  Color backdrop = Color::Rgba(0x00000059);
  // The panel's enter and exit (gui/presence.h); its opacity is the backdrop's, which fades in and
  // out with the panel inside it.
  std::optional<PresenceSpec> presence;
};

}  // namespace zuvi::gui
