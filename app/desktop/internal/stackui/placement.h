// Where the floating stack's overlay sits and which style it shows: the card stack that follows
// the pointer, or the control bar near the bottom of the display. Everything is in
// device-independent pixels over the quick panel's display records; a rectangle's right and bottom
// edges are exclusive.
//
// Thread safety: pure functions over values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/desktop/internal/quickpanel/placement.h"

namespace zuvi::stackui {

enum class DisplayMode { kCursorStack = 0, kControlBar = 1 };

struct Size {
  int64_t Width = 0;
  int64_t Height = 0;
  bool operator==(const Size&) const = default;
};

// The window's size for the style; the card stack is shorter while it holds nothing.
Size WindowSize(DisplayMode mode, bool has_items);

// The control bar when the configured style is "cue", the session keys are not registered, the
// pointer is unknown or no display is known; otherwise the card stack.
DisplayMode SelectDisplayMode(std::string_view preferred, bool shortcuts_active, bool pointer_known,
                              size_t displays);

// The card stack's top-left corner: beside and below the pointer, flipped to the other side near
// the work area's right or bottom edge, kept 10 px inside it. nullopt: no display or no size.
std::optional<quickpanel::Point> ResolveCursorStackPosition(
    int64_t px, int64_t py, int64_t width, int64_t height,
    const std::vector<quickpanel::Display>& displays);

// The control bar's top-left corner: centred near the bottom of the work area of the display that
// holds the anchor's centre (no anchor: the primary display). nullopt: no display or no size.
std::optional<quickpanel::Point> ResolveControlBarPosition(
    int64_t width, int64_t height, const std::optional<quickpanel::Rect>& anchor,
    const std::vector<quickpanel::Display>& displays);

}  // namespace zuvi::stackui
