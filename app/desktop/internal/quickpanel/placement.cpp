#include "app/desktop/internal/quickpanel/placement.h"

#include <algorithm>
#include <cmath>

namespace zuvi::quickpanel {

namespace {

constexpr int64_t kMargin = 8;
constexpr int64_t kPointerGapX = 8;
constexpr int64_t kPointerGapY = 10;
constexpr int64_t kCaretGap = 6;
constexpr int64_t kCaretMaxHeight = 400;
constexpr int64_t kCaretMaxWidth = 400;
constexpr int64_t kWindowSlack = 32;

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

Rect WorkAreaOf(const Display& d) {
  return d.WorkArea.Width > 0 && d.WorkArea.Height > 0 ? d.WorkArea : d.Bounds;
}

bool Contains(const Rect& r, int64_t x, int64_t y) {
  return r.X <= x && x < r.X + r.Width && r.Y <= y && y < r.Y + r.Height;
}

int64_t RectPointDistSq(const Rect& r, int64_t px, int64_t py) {
  const int64_t last_x = r.X + std::max<int64_t>(r.Width - 1, 0);
  const int64_t last_y = r.Y + std::max<int64_t>(r.Height - 1, 0);
  int64_t dx = 0, dy = 0;
  if (px < r.X)
    dx = r.X - px;
  else if (px > last_x)
    dx = px - last_x;
  if (py < r.Y)
    dy = r.Y - py;
  else if (py > last_y)
    dy = py - last_y;
  return dx * dx + dy * dy;
}

int64_t RectRectDistSq(const Rect& r, const Rect& m) {
  const int64_t right = r.X + std::max<int64_t>(r.Width, 1);
  const int64_t bottom = r.Y + std::max<int64_t>(r.Height, 1);
  int64_t dx = 0, dy = 0;
  if (m.X >= right)
    dx = m.X - right;
  else if (r.X >= m.X + m.Width)
    dx = r.X - (m.X + m.Width);
  if (m.Y >= bottom)
    dy = m.Y - bottom;
  else if (r.Y >= m.Y + m.Height)
    dy = r.Y - (m.Y + m.Height);
  return dx * dx + dy * dy;
}

const PhysicalMonitor* BestPhysicalMonitor(const Rect& r,
                                           const std::vector<PhysicalMonitor>& monitors) {
  const PhysicalMonitor* best = nullptr;
  int64_t best_overlap = 0, best_dist = 0;
  for (const PhysicalMonitor& m : monitors) {
    const Rect& b = m.Bounds;
    int64_t w = std::min(b.X + b.Width, r.X + std::max<int64_t>(r.Width, 1)) - std::max(r.X, b.X);
    int64_t h = std::min(b.Y + b.Height, r.Y + std::max<int64_t>(r.Height, 1)) - std::max(r.Y, b.Y);
    const int64_t overlap = (w < 1 || h < 1) ? 0 : w * h;
    const int64_t dist = RectRectDistSq(r, b);
    if (!best || overlap > best_overlap || (overlap == best_overlap && dist < best_dist)) {
      best = &m;
      best_overlap = overlap;
      best_dist = dist;
    }
  }
  return best;
}

// The monitor and display for a physical rectangle, with the display's DPI.
struct Mapping {
  const PhysicalMonitor* monitor;
  const Display* display;
  int64_t dpi;
};

std::optional<Mapping> MapPhysical(const Rect& r, const std::vector<PhysicalMonitor>& monitors,
                                   const std::vector<Display>& displays) {
  if (displays.empty() || monitors.empty()) return std::nullopt;
  const PhysicalMonitor* m = BestPhysicalMonitor(r, monitors);
  if (!m) return std::nullopt;
  for (const Display& d : displays) {
    if (d.ID == m->ID) return Mapping{m, &d, DisplayDPI(d)};
  }
  return std::nullopt;
}

Point MapPoint(const Mapping& map, int64_t x, int64_t y) {
  return {map.display->Bounds.X + FloorDiv((x - map.monitor->Bounds.X) * kBaseDPI, map.dpi),
          map.display->Bounds.Y + FloorDiv((y - map.monitor->Bounds.Y) * kBaseDPI, map.dpi)};
}

std::optional<DIPPoint> LogicalPointDisplay(const Point& p, const std::vector<Display>& displays) {
  if (displays.empty()) return std::nullopt;
  for (const Display& d : displays) {
    if (Contains(d.Bounds, p.X, p.Y)) return DIPPoint{p, d};
  }
  const Display* best = &displays.front();
  int64_t best_dist = RectPointDistSq(best->Bounds, p.X, p.Y);
  for (const Display& d : displays) {
    const int64_t dist = RectPointDistSq(d.Bounds, p.X, p.Y);
    if (dist < best_dist) {
      best = &d;
      best_dist = dist;
    }
  }
  return DIPPoint{p, *best};
}

std::optional<DIPPoint> CursorPointToDIP(const PlacementAnchor& anchor,
                                         const std::vector<Display>& displays) {
  if (anchor.Logical) return LogicalPointDisplay(anchor.Cursor, displays);
  return PhysicalPointToDIP(anchor.Cursor.X, anchor.Cursor.Y, anchor.Monitors, displays);
}

std::optional<DIPRect> PlacementRectToDIP(const PlacementAnchor& anchor,
                                          const std::vector<Display>& displays) {
  const Rect& r = anchor.Rect;
  if (anchor.Logical) {
    for (const Display& d : displays) {
      if (Contains(d.Bounds, r.X, r.Y)) return DIPRect{r, d};
    }
    return std::nullopt;
  }
  return PhysicalRectToDIP(r.X, r.Y, r.Width, r.Height, anchor.Monitors, displays);
}

// One axis of the clamp: the panel's start for an area [start, start + length).
int64_t ClampAxis(int64_t v, int64_t size, int64_t start, int64_t length, int64_t margin) {
  int64_t m = 0;
  if (length > size + 2 * margin) {
    m = margin;
  } else if ((length - size) / 2 >= 1) {
    m = (length - size) / 2;
  }
  const int64_t lo = start + m;
  const int64_t hi = start + length - size - m;
  if (hi < lo) return start;
  return std::max(std::min(v, hi), lo);
}

Point ClampToWorkArea(Point p, int64_t width, int64_t height, const Rect& area, int64_t margin) {
  return {ClampAxis(p.X, width, area.X, area.Width, margin),
          ClampAxis(p.Y, height, area.Y, area.Height, margin)};
}

Point PlaceAtCursor(const Point& c, int64_t width, int64_t height, const Rect& a) {
  int64_t x = c.X + kPointerGapX;
  if (c.X + width + kPointerGapX > a.X + a.Width - kMargin) {
    const int64_t left = c.X - width - kPointerGapX;
    if (left >= a.X + kMargin || (c.X - a.X - 16) > (a.X + a.Width - c.X - 16)) x = left;
  }
  int64_t y = c.Y + kPointerGapY;
  if (c.Y + height + kPointerGapY > a.Y + a.Height - kMargin) {
    const int64_t above = c.Y - height - kPointerGapY;
    if (above >= a.Y + kMargin || (c.Y - a.Y - 18) > (a.Y + a.Height - c.Y - 18)) y = above;
  }
  return ClampToWorkArea({x, y}, width, height, a, kMargin);
}

Point PlaceAtCaret(const Rect& r, int64_t width, int64_t height, const Rect& a) {
  const int64_t x = r.X;
  const int64_t bottom = r.Y + r.Height;
  int64_t y = bottom + kCaretGap;
  if (bottom + height + kCaretGap > a.Y + a.Height - kMargin) {
    const int64_t above = r.Y - height - kCaretGap;
    if (above >= a.Y + kMargin || (r.Y - a.Y - 14) > (a.Y + a.Height - bottom - 14)) y = above;
  }
  return ClampToWorkArea({x, y}, width, height, a, kMargin);
}

std::optional<Display> SelectCenterDisplay(const std::vector<Display>& displays,
                                           const PlacementAnchor& anchor) {
  if (anchor.HasWindow && anchor.Window.Width > 0 && anchor.Window.Height > 0) {
    const Rect& w = anchor.Window;
    if (auto r = PhysicalRectToDIP(w.X, w.Y, w.Width, w.Height, anchor.Monitors, displays)) {
      return r->On;
    }
  }
  if (anchor.HasCursor) {
    if (auto p = CursorPointToDIP(anchor, displays)) return p->On;
  }
  for (const Display& d : displays) {
    if (d.Primary) return d;
  }
  if (displays.empty()) return std::nullopt;
  return displays.front();
}

// Whether r (its width, and its height when grow_height, taken as at least 1) overlaps the window
// grown by the slack on every side.
bool NearWindow(const Rect& r, const Rect& w, bool min_height) {
  const int64_t gx = w.X - kWindowSlack, gy = w.Y - kWindowSlack;
  const int64_t gw = std::max<int64_t>(w.Width + 2 * kWindowSlack, 1);
  const int64_t gh = std::max<int64_t>(w.Height + 2 * kWindowSlack, 1);
  const int64_t rw = std::max<int64_t>(r.Width, 1);
  const int64_t rh = min_height ? std::max<int64_t>(r.Height, 1) : r.Height;
  return r.X < gx + gw && gx < r.X + rw && r.Y < gy + gh && gy < r.Y + rh;
}

}  // namespace

int64_t DisplayDPI(const Display& display) {
  if (!(display.ScaleFactor > 0)) return kBaseDPI;
  const double v = std::round(display.ScaleFactor * static_cast<double>(kBaseDPI));
  if (!(v > 0) || v > 1e12) return kBaseDPI;
  return static_cast<int64_t>(v);
}

std::optional<DIPPoint> PhysicalPointToDIP(int64_t x, int64_t y,
                                           const std::vector<PhysicalMonitor>& monitors,
                                           const std::vector<Display>& displays) {
  std::optional<Mapping> map = MapPhysical({x, y, 1, 1}, monitors, displays);
  if (!map) return std::nullopt;
  return DIPPoint{MapPoint(*map, x, y), *map->display};
}

std::optional<DIPRect> PhysicalRectToDIP(int64_t x, int64_t y, int64_t width, int64_t height,
                                         const std::vector<PhysicalMonitor>& monitors,
                                         const std::vector<Display>& displays) {
  std::optional<Mapping> map = MapPhysical({x, y, width, height}, monitors, displays);
  if (!map) return std::nullopt;
  const Point p = MapPoint(*map, x, y);
  const int64_t w = FloorDiv(width * 2 * kBaseDPI + map->dpi, 2 * map->dpi);
  const int64_t h = FloorDiv(height * 2 * kBaseDPI + map->dpi, 2 * map->dpi);
  return DIPRect{{p.X, p.Y, w, h}, *map->display};
}

std::optional<Point> ResolvePlacement(std::string_view mode, int64_t width, int64_t height,
                                      const std::vector<Display>& displays,
                                      const PlacementAnchor& anchor) {
  if (displays.empty() || width <= 0 || height <= 0) return std::nullopt;
  if (mode == "caret" && (anchor.Kind == AnchorKind::kCaret || anchor.Kind == AnchorKind::kInput) &&
      anchor.Rect.Height > 0) {
    if (auto r = PlacementRectToDIP(anchor, displays)) {
      return PlaceAtCaret(r->Area, width, height, WorkAreaOf(r->On));
    }
  }
  if ((mode == "caret" || mode == "cursor") && anchor.HasCursor) {
    if (auto p = CursorPointToDIP(anchor, displays)) {
      return PlaceAtCursor(p->At, width, height, WorkAreaOf(p->On));
    }
  }
  std::optional<Display> d = SelectCenterDisplay(displays, anchor);
  if (!d) return std::nullopt;
  const Rect a = WorkAreaOf(*d);
  return ClampToWorkArea({a.X + (a.Width - width) / 2, a.Y + (a.Height - height) / 2}, width,
                         height, a, kMargin);
}

bool CaretRectPlausible(const Rect& rect, bool has_window, const Rect& window) {
  if (rect.Height < 1 || rect.Height > kCaretMaxHeight) return false;
  if (rect.Width < 0 || rect.Width > kCaretMaxWidth) return false;
  if (!has_window || window.Width < 1 || window.Height < 1) return true;
  return NearWindow(rect, window, /*min_height=*/false);
}

bool InputControlRectPlausible(const Rect& rect, int64_t dpi, bool has_window, const Rect& window) {
  if (dpi < 1) dpi = kBaseDPI;
  const int64_t min_w = (40 * dpi + 96) / 192;
  const int64_t min_h = (20 * dpi + 96) / 192;
  const int64_t max_h = (160 * dpi + 96) / 192;
  if (rect.Width < min_w || rect.Height < min_h || rect.Height > max_h) return false;
  if (!has_window || window.Width <= 0 || window.Height <= 0) return true;
  if (rect.Height >= window.Height / 2) return false;
  return NearWindow(rect, window, /*min_height=*/true);
}

}  // namespace zuvi::quickpanel
