#include "app/desktop/internal/stackui/placement.h"

#include <algorithm>

namespace zuvi::stackui {

namespace {

using quickpanel::Display;
using quickpanel::Point;
using quickpanel::Rect;

constexpr int64_t kEdgeMargin = 10;
constexpr int64_t kPointerGapX = 14;
constexpr int64_t kPointerGapY = 16;
constexpr int64_t kBarLift = 44;

bool Positive(const Rect& r) { return r.Width > 0 && r.Height > 0; }

// A display's area: its bounds, or its work area when the bounds are empty.
const Rect& AreaOf(const Display& d) { return Positive(d.Bounds) ? d.Bounds : d.WorkArea; }

bool Contains(const Rect& r, int64_t x, int64_t y) {
  return x >= r.X && x < r.X + r.Width && y >= r.Y && y < r.Y + r.Height;
}

const Display& PrimaryOrFirst(const std::vector<Display>& displays) {
  for (const Display& d : displays) {
    if (d.Primary) return d;
  }
  return displays.front();
}

const Display& DisplayContainingPoint(const std::vector<Display>& displays, int64_t x, int64_t y) {
  for (const Display& d : displays) {
    if (Contains(AreaOf(d), x, y)) return d;
  }
  return PrimaryOrFirst(displays);
}

Rect EffectiveWorkArea(const Display& d) { return Positive(d.WorkArea) ? d.WorkArea : d.Bounds; }

// An upper bound below the lower one is raised to it.
int64_t ClampInt(int64_t v, int64_t lo, int64_t hi) {
  if (v < lo) return lo;
  hi = std::max(hi, lo);
  return std::min(v, hi);
}

}  // namespace

Size WindowSize(DisplayMode mode, bool has_items) {
  if (mode == DisplayMode::kControlBar) return {604, 124};
  return {306, has_items ? int64_t{170} : int64_t{140}};
}

DisplayMode SelectDisplayMode(std::string_view preferred, bool shortcuts_active, bool pointer_known,
                              size_t displays) {
  if (preferred == "cue" || !shortcuts_active || !pointer_known || displays == 0) {
    return DisplayMode::kControlBar;
  }
  return DisplayMode::kCursorStack;
}

std::optional<Point> ResolveCursorStackPosition(int64_t px, int64_t py, int64_t width,
                                                int64_t height,
                                                const std::vector<Display>& displays) {
  if (width <= 0 || height <= 0 || displays.empty()) return std::nullopt;
  const Rect area = EffectiveWorkArea(DisplayContainingPoint(displays, px, py));
  if (!Positive(area)) return std::nullopt;
  const int64_t right = area.X + area.Width;
  const int64_t bottom = area.Y + area.Height;
  int64_t x = px + kPointerGapX;
  if (right < px + width + kPointerGapX + kEdgeMargin) x = px - width - kPointerGapX;
  int64_t y = py + kPointerGapY;
  if (bottom < py + height + kPointerGapY + kEdgeMargin) y = py - height - kPointerGapY;
  return Point{ClampInt(x, area.X + kEdgeMargin, right - width - kEdgeMargin),
               ClampInt(y, area.Y + kEdgeMargin, bottom - height - kEdgeMargin)};
}

std::optional<Point> ResolveControlBarPosition(int64_t width, int64_t height,
                                               const std::optional<Rect>& anchor,
                                               const std::vector<Display>& displays) {
  if (width <= 0 || height <= 0 || displays.empty()) return std::nullopt;
  const Display& on = anchor && Positive(*anchor)
                          ? DisplayContainingPoint(displays, anchor->X + anchor->Width / 2,
                                                   anchor->Y + anchor->Height / 2)
                          : PrimaryOrFirst(displays);
  const Rect area = EffectiveWorkArea(on);
  if (!Positive(area)) return std::nullopt;
  const int64_t right = area.X + area.Width;
  const int64_t bottom = area.Y + area.Height;
  const int64_t x = ClampInt(area.X + (area.Width - width) / 2, area.X + kEdgeMargin,
                             right - width - kEdgeMargin);
  const int64_t y =
      ClampInt(bottom - height - kBarLift, area.Y + kEdgeMargin, bottom - height - kEdgeMargin);
  return Point{x, y};
}

}  // namespace zuvi::stackui
