#include "gui/scroll_blit.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace zuvi::gui {
namespace {

constexpr float kEps = 1e-3f;
// How far from where the copy puts it a carried node may sit in the scroll's direction: deep in a
// long scroll the layout's positions round to a few thousandths of a pixel, which changes no
// pixel's coverage to speak of. Across it the node must stay exactly where it was.
constexpr float kPlaceEps = 1.0f / 128;
// Deeper still, positions are only as fine as a float at the offset: the tolerance grows to eight
// of its steps there, up to this.
constexpr float kDeepPlaceEps = 1.0f / 32;

// The tolerance of a carried node's place in a container scrolled from offset `was` to `now`.
float PlaceEps(float was, float now) {
  const float at = std::max(std::abs(was), std::abs(now));
  const float step = std::nextafter(at, INFINITY) - at;
  return std::clamp(8 * step, kPlaceEps, kDeepPlaceEps);
}

bool Whole(float v) { return std::abs(v - std::round(v)) < kEps; }
bool SameRect(const Rect& a, const Rect& b, float eps = kEps) {
  return std::abs(a.x - b.x) < eps && std::abs(a.y - b.y) < eps && std::abs(a.w - b.w) < eps &&
         std::abs(a.h - b.h) < eps;
}
// Whether a and b cover the same part of area (both nothing counts as the same).
bool SameIn(const Rect& a, const Rect& b, const Rect& area, float eps) {
  const Rect x = a.Intersect(area), y = b.Intersect(area);
  if (x.Empty() || y.Empty()) return x.Empty() && y.Empty();
  return SameRect(x, y, eps);
}
Rect Shifted(const Rect& r, float dy) { return Rect{r.x, r.y + dy, r.w, r.h}; }
// The whole device pixels r covers.
Rect SnapIn(const Rect& r, float scale) {
  const float l = std::ceil(r.x * scale) / scale, t = std::ceil(r.y * scale) / scale;
  const float right = std::floor(r.Right() * scale) / scale;
  const float bottom = std::floor(r.Bottom() * scale) / scale;
  return Rect{l, t, std::max(0.0f, right - l), std::max(0.0f, bottom - t)};
}
bool Inside(const Rect& inner, const Rect& outer) {
  return inner.x >= outer.x - kEps && inner.y >= outer.y - kEps &&
         inner.Right() <= outer.Right() + kEps && inner.Bottom() <= outer.Bottom() + kEps;
}

// Whether n paints, and clips what lies in it, the same at every height of area: nothing there,
// or a plain fill (and border) whose edges and corners lie outside it, and a painter's ink
// outside it.
bool PaintsEvenly(const Tree& tree, const Node& n, const Rect& area, const PaintContext& ctx) {
  if (n.blur > 0 || FocusRingShown(n, ctx) || !SameRect(n.geo.screen, n.geo.window)) {
    return false;
  }
  bool uneven =
      n.stop_count >= 2 || n.image != kNoNode || (n.kind == NodeKind::kText && n.text_len > 0);
  const bool clips = (n.flags & kFlagClip) != 0;
  const bool border = n.border_width > 0 && !n.border_color.Transparent();
  const bool flat = !n.background.Transparent() || n.stop_count > 0 || border || n.shadow_count > 0;
  // Inset shadows darken a band along the edges, as far in as their offset, spread and blur
  // reach; drop shadows stay outside the box. A band down a side is the same at every height, so
  // only the bands along the top and the bottom must stay clear of the area.
  float top = 0, bottom = 0;
  for (const Shadow& sh : tree.Shadows(n)) {
    if (!sh.inset) continue;
    const float spread = std::abs(sh.spread) + sh.blur * 1.5f;
    const float in_top = std::max(0.0f, sh.y) + spread, in_bottom = std::max(0.0f, -sh.y) + spread;
    // Anti-aliasing may touch one pixel more.
    top = std::max(top, in_top > 0 ? in_top + 1 : 0.0f);
    bottom = std::max(bottom, in_bottom > 0 ? in_bottom + 1 : 0.0f);
  }
  if (uneven && n.geo.visual.Intersects(area)) return false;
  // A painter's picture counts only where it puts ink.
  if (n.painter != kNoNode && n.geo.paint_ink.Meets(area)) return false;
  const Rect& box = n.geo.screen;
  if ((top > 0 || bottom > 0) && n.geo.visual.Intersects(area) &&
      (area.y < box.y + top - kEps || area.Bottom() > box.Bottom() - bottom + kEps)) {
    return false;
  }
  if (!clips && !(flat && n.geo.visual.Intersects(area))) return true;
  // Each rounded corner's square stays clear of the area; a border's band all round.
  const Corners& r = n.radius;
  const struct {
    float radius;
    bool left, top;
  } corners[] = {
      {r.tl, true, true}, {r.tr, false, true}, {r.br, false, false}, {r.bl, true, false}};
  for (const auto& c : corners) {
    if (c.radius <= 0) continue;
    const Rect square{c.left ? box.x : box.Right() - c.radius,
                      c.top ? box.y : box.Bottom() - c.radius, c.radius, c.radius};
    if (square.Intersects(area)) return false;
  }
  return Inside(area, box.Outset(border ? -n.border_width : 0.0f));
}

// Whether the node itself paints nothing (its children may).
bool PaintsNothing(const Node& n, const PaintContext& ctx) {
  return n.background.Transparent() && n.stop_count == 0 && n.shadow_count == 0 &&
         (n.border_width <= 0 || n.border_color.Transparent()) && n.image == kNoNode &&
         n.painter == kNoNode && !(n.kind == NodeKind::kText && n.text_len > 0) && n.blur <= 0 &&
         !FocusRingShown(n, ctx);
}

Rect Shown(const Node& n, gui::Size window) {
  return n.geo.screen.Intersect(n.geo.clip).Intersect(Rect{0, 0, window.w, window.h});
}

// The part of shown the scrolled pixels land in.
Rect MovedPart(const Rect& shown, float dy) {
  return dy < 0 ? Rect{shown.x, shown.y, shown.w, shown.h + dy}
                : Rect{shown.x, shown.y + dy, shown.w, shown.h - dy};
}

// How far the children that n (of cur) and o (of prev) both hold moved on the screen, when most
// of them moved alike: the rows that stayed when rows above them went or came (a list that drops
// its first page) move by the wheel's step, however far the offset jumped to keep them in place.
std::optional<float> ContentShift(const Tree& prev, const Tree& cur, const Node& n) {
  std::vector<std::pair<float, int>> seen;
  for (uint32_t c = n.first_child; c != kNoNode; c = cur.at(c).next_sibling) {
    const Node& now = cur.at(c);
    const uint32_t p = prev.Find(now.id);
    if (p == kNoNode) continue;
    const Rect& was = prev.at(p).geo.screen;
    if (std::abs(was.w - now.geo.screen.w) >= kEps || std::abs(was.h - now.geo.screen.h) >= kEps) {
      continue;
    }
    const float d = now.geo.screen.y - was.y;
    auto it = std::find_if(seen.begin(), seen.end(), [d](const std::pair<float, int>& s) {
      return std::abs(s.first - d) < kEps;
    });
    if (it == seen.end()) {
      seen.emplace_back(d, 1);
    } else {
      ++it->second;
    }
  }
  auto most = std::max_element(seen.begin(), seen.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; });
  if (most == seen.end()) return std::nullopt;
  return most->first;
}

// How far content moved as seen from its nodes' positions, put on the whole device pixels it is
// within eps of: deep in a long scroll those positions are a few thousandths off, and the nodes
// count as carried by the copy as long as they are that close to where it puts them.
float NearWhole(float dy, float scale, float eps) {
  const float px = std::round(dy * scale);
  return std::abs(dy - px / scale) < eps ? px / scale : dy;
}

}  // namespace

std::optional<ScrollShift> FindScrollShift(const Tree& prev, const Tree& cur, gui::Size window,
                                           float scale, const PaintContext& ctx) {
  std::optional<ScrollShift> best;
  float best_area = 0;
  for (uint32_t i = 0; i < cur.size(); ++i) {
    const Node& n = cur.at(i);
    if (!(n.flags & kFlagScrollY) || !(n.flags & kFlagClip)) continue;
    const uint32_t p = prev.Find(n.id);
    if (p == kNoNode) continue;
    const Node& o = prev.at(p);
    if (o.scroll_y == n.scroll_y || o.scroll_x != n.scroll_x) continue;
    if (!SameRect(o.geo.screen, n.geo.screen) || !SameRect(o.geo.clip, n.geo.clip)) continue;
    const Rect shown = SnapIn(Shown(n, window), scale);
    if (shown.Empty()) continue;
    float dy = o.scroll_y - n.scroll_y;
    // Content that came or went above the view moved the offset by more than the content moved.
    if (!Whole(dy * scale) || std::abs(dy) >= shown.h) {
      dy = NearWhole(ContentShift(prev, cur, n).value_or(0), scale,
                     PlaceEps(o.scroll_y, n.scroll_y));
    }
    if (dy == 0 || !Whole(dy * scale) || std::abs(dy) >= shown.h) continue;
    const Rect moved = MovedPart(shown, dy);
    if (moved.w * moved.h <= best_area) continue;
    bool even = true;
    for (uint32_t a = i; a != kNoNode && even; a = cur.at(a).parent) {
      even = PaintsEvenly(cur, cur.at(a), shown, ctx);
    }
    if (!even) continue;
    best = ScrollShift{.container = n.id, .moved = moved, .dy = dy};
    best_area = moved.w * moved.h;
  }
  return best;
}

DamageList ScrolledDamage(const Tree& prev, const Tree& cur, const ScrollShift& shift,
                          gui::Size window, float scale, const PaintContext& ctx) {
  DamageList d;
  d.SetBounds(window, scale);
  const uint32_t s = cur.Find(shift.container);
  if (s == kNoNode) return d;
  const float dy = shift.dy;
  const Rect& moved = shift.moved;
  const uint32_t was = prev.Find(shift.container);
  const float eps = PlaceEps(was == kNoNode ? 0 : prev.at(was).scroll_y, cur.at(s).scroll_y);
  // The strip the scroll uncovered, and the parts of pixels at the edges of what the container
  // shows, which are not copied.
  const Rect whole = Shown(cur.at(s), window);
  const Rect shown = SnapIn(whole, scale);
  d.Add(dy < 0 ? Rect{shown.x, moved.Bottom(), shown.w, -dy}
               : Rect{shown.x, shown.y, shown.w, dy});
  d.Add(Rect{whole.x, whole.y, whole.w, shown.y - whole.y});
  d.Add(Rect{whole.x, shown.Bottom(), whole.w, whole.Bottom() - shown.Bottom()});
  d.Add(Rect{whole.x, whole.y, shown.x - whole.x, whole.h});
  d.Add(Rect{shown.Right(), whole.y, whole.Right() - shown.Right(), whole.h});
  // inside: scrolled with the container's content (overlays are placed against the window);
  // even: the container and its ancestors, which paint the same where the pixels moved.
  std::vector<uint8_t> inside(cur.size(), 0), even(cur.size(), 0);
  for (uint32_t a = s; a != kNoNode; a = cur.at(a).parent) even[a] = 1;
  for (uint32_t i = s + 1; i < cur.size(); ++i) {
    const Node& n = cur.at(i);
    inside[i] = n.parent != kNoNode && !(n.flags & kFlagOverlay) &&
                (n.parent == s || inside[n.parent]);
  }
  for (uint32_t i = 0; i < cur.size(); ++i) {
    const Node& n = cur.at(i);
    const uint32_t p = prev.Find(n.id);
    if (p == kNoNode) {
      if (PaintsNothing(n, ctx)) continue;
      d.Add(n.geo.visual);
      continue;
    }
    const Node& o = prev.at(p);
    if (PaintsNothing(n, ctx) && PaintsNothing(o, ctx)) continue;
    const bool carried = inside[i] && o.geo.content_signature == n.geo.content_signature &&
                         o.geo.screen.x == n.geo.screen.x &&
                         std::abs(o.geo.screen.y + dy - n.geo.screen.y) < eps &&
                         SameIn(Shifted(o.geo.visual, dy), n.geo.visual, moved, eps);
    if (carried) continue;
    if (o.geo.signature != n.geo.signature || !(o.geo.visual == n.geo.visual)) {
      d.Add(o.geo.visual);
      d.Add(n.geo.visual);
    }
    if (!even[i]) {
      // The copy took its old pixels along and put others where it is.
      d.Add(Shifted(o.geo.visual, dy).Intersect(moved));
      d.Add(n.geo.visual.Intersect(moved));
    }
  }
  for (const Node& o : prev.nodes()) {
    if (cur.Find(o.id) != kNoNode || PaintsNothing(o, ctx)) continue;
    d.Add(o.geo.visual);
    d.Add(Shifted(o.geo.visual, dy).Intersect(moved));
  }
  d.Finish();
  return d;
}

bool CanCopyScrolledPixels(cairo_surface_t* surface) {
  if (surface == nullptr || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) {
    return false;
  }
  const cairo_format_t f = cairo_image_surface_get_format(surface);
  return f == CAIRO_FORMAT_ARGB32 || f == CAIRO_FORMAT_RGB24;
}

void CopyScrolledPixels(cairo_surface_t* surface, const ScrollShift& shift, float scale) {
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const int sw = cairo_image_surface_get_width(surface);
  const int sh = cairo_image_surface_get_height(surface);
  const int ddy = int(std::lround(shift.dy * scale));
  int x0 = int(std::lround(shift.moved.x * scale));
  int y0 = int(std::lround(shift.moved.y * scale));
  int x1 = int(std::lround(shift.moved.Right() * scale));
  int y1 = int(std::lround(shift.moved.Bottom() * scale));
  x0 = std::max(x0, 0), x1 = std::min(x1, sw);
  y0 = std::max({y0, 0, ddy}), y1 = std::min({y1, sh, sh + ddy});
  if (data == nullptr || x1 <= x0 || y1 <= y0) return;
  const size_t bytes = size_t(x1 - x0) * 4;
  auto row = [&](int y) { return data + ptrdiff_t(y) * stride + ptrdiff_t(x0) * 4; };
  if (ddy < 0) {
    for (int y = y0; y < y1; ++y) std::memmove(row(y), row(y - ddy), bytes);
  } else {
    for (int y = y1; y-- > y0;) std::memmove(row(y), row(y - ddy), bytes);
  }
  cairo_surface_mark_dirty_rectangle(surface, x0, y0, x1 - x0, y1 - y0);
}

}  // namespace zuvi::gui
