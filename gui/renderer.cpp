#include "gui/renderer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "gui/blur.h"
#include "gui/hasher.h"
#include "gui/image.h"
#include "gui/painter.h"

namespace zuvi::gui {
namespace {

// The node's subtree rectangle (window coordinates, as painted) in the node's own user space,
// before the transforms of it and its ancestors.
Rect SubtreeInOwnSpace(const Node& n) {
  const Rect& w = n.geo.window;
  const Rect& s = n.geo.screen;
  float sx = w.w > 0 ? s.w / w.w : 1, sy = w.h > 0 ? s.h / w.h : 1;
  if (sx <= 0 || sy <= 0) return w;
  float tx = s.x - w.x * sx, ty = s.y - w.y * sy;
  const Rect& r = n.geo.subtree;
  return Rect{(r.x - tx) / sx, (r.y - ty) / sy, r.w / sx, r.h / sy};
}

// Limits what is painted next to the whole device pixels around r, given in user space; left
// unclipped where the user space is turned.
void ClipToPixelsAround(cairo_t* cr, const Rect& r) {
  cairo_matrix_t user;
  cairo_get_matrix(cr, &user);
  if (user.xy != 0 || user.yx != 0) return;
  double x0 = r.x, y0 = r.y, x1 = r.Right(), y1 = r.Bottom();
  cairo_user_to_device(cr, &x0, &y0);
  cairo_user_to_device(cr, &x1, &y1);
  const double left = std::floor(std::min(x0, x1)), top = std::floor(std::min(y0, y1));
  const double right = std::ceil(std::max(x0, x1)), bottom = std::ceil(std::max(y0, y1));
  cairo_identity_matrix(cr);
  cairo_rectangle(cr, left, top, right - left, bottom - top);
  cairo_clip(cr);
  cairo_set_matrix(cr, &user);
}

// The upright rectangle around r turned by the transform's rotation about its origin in box.
Rect RotatedBounds(const Rect& r, const Rect& box, const Transform& t) {
  const float ox = box.x + t.origin_x * box.w, oy = box.y + t.origin_y * box.h;
  const double a = t.rotate_deg * std::numbers::pi / 180;
  const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
  float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
  for (float px : {r.x, r.x + r.w}) {
    for (float py : {r.y, r.y + r.h}) {
      const float x = ox + c * (px - ox) - s * (py - oy), y = oy + s * (px - ox) + c * (py - oy);
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  }
  return Rect{x0, y0, x1 - x0, y1 - y0}.Outset(1);
}

float Dim(const Node& n, const PaintContext& ctx) {
  return (n.flags & kFlagDisabled) && !(n.flags & kFlagNoAutoDim) ? ctx.disabled_opacity : 1.0f;
}

bool OpaqueFill(const Tree& tree, const Node& n) {
  if (n.stop_count > 0) {
    for (const GradientStop& s : tree.Stops(n)) {
      if (s.color.a != 255) return false;
    }
    return true;
  }
  return n.background.a == 255;
}

}  // namespace

bool FocusRingShown(const Node& n, const PaintContext& ctx) {
  return ctx.focus_visible && n.id == ctx.focused && !(n.flags & kFlagNoFocusRing);
}

template <typename Fn>
void Renderer::ForEachChild(const Tree& tree, uint32_t i, Fn&& fn) {
  bool any_z = false;
  for (uint32_t c = tree.at(i).first_child; c != kNoNode; c = tree.at(c).next_sibling) {
    any_z |= tree.at(c).z != 0;
  }
  if (!any_z) {
    // The common case: build order is paint order, no allocation.
    for (uint32_t c = tree.at(i).first_child; c != kNoNode; c = tree.at(c).next_sibling) fn(c);
    return;
  }
  std::vector<uint32_t> kids;
  for (uint32_t c = tree.at(i).first_child; c != kNoNode; c = tree.at(c).next_sibling) {
    kids.push_back(c);
  }
  std::stable_sort(kids.begin(), kids.end(),
                   [&](uint32_t a, uint32_t b) { return tree.at(a).z < tree.at(b).z; });
  for (uint32_t c : kids) fn(c);
}

void Renderer::Prepare(Tree& tree, const PaintContext& ctx) {
  pctx_ = ctx;
  ++frame_;
  tree.paint_order().clear();
  overlays_.clear();
  overlay_nodes_.clear();
  overlay_m_.clear();
  overlay_op_.clear();
  if (tree.empty()) {
    pictures_.Sweep();
    return;
  }
  Ctx root{Affine{}, Rect{0, 0, ctx.window.w, ctx.window.h}, 1};
  Visit(tree, 0, root, true);
  std::stable_sort(overlays_.begin(), overlays_.end(), [&](const Deferred& a, const Deferred& b) {
    return tree.at(a.node).z < tree.at(b.node).z;
  });
  for (size_t k = 0; k < overlays_.size(); ++k) {
    Deferred d = overlays_[k];  // copy: nested overlays append while we visit
    overlay_nodes_.push_back(d.node);
    overlay_m_.push_back(d.ctx.m);
    overlay_op_.push_back(d.ctx.opacity);
    Visit(tree, d.node, d.ctx, true);
  }
  pictures_.Sweep();  // pictures of painters this frame no longer builds
  // The ink of painters this frame no longer builds, once they are most of what is kept.
  if (inks_.size() > 2 * inks_seen_ + 64) {
    std::erase_if(inks_, [&](const auto& e) { return e.second.frame != frame_; });
  }
  inks_seen_ = 0;
  // Subtree bounds, children before parents (build order is pre-order). A blurred element paints
  // its whole subtree, spread by the blur, as one picture: its visual rectangle is that and its
  // signature changes with anything inside, so damage repaints all of it.
  subtree_sig_.assign(tree.size(), 0);
  for (uint32_t i = tree.size(); i-- > 0;) {
    Node& n = tree.at(i);
    n.geo.subtree = n.geo.subtree.Union(n.geo.visual);
    uint64_t sig = subtree_sig_[i] * 0x9e3779b97f4a7c15ull ^ n.geo.signature;
    if (n.blur > 0) {
      n.geo.subtree =
          n.geo.subtree
              .Outset(BlurExtent(n.blur * n.geo.screen.w / std::max(1e-3f, n.geo.window.w)))
              .Intersect(n.geo.clip);
      n.geo.visual = n.geo.subtree;
      n.geo.signature = n.geo.content_signature = sig ^ 0x5bd1e995ull;
    }
    if (n.parent != kNoNode && !(n.flags & kFlagOverlay)) {
      Node& p = tree.at(n.parent);
      p.geo.subtree = p.geo.subtree.Union(n.geo.subtree);
      subtree_sig_[n.parent] = (subtree_sig_[n.parent] << 7 | subtree_sig_[n.parent] >> 57) ^ sig;
    }
  }
}

const InkRects* Renderer::KnownInk(const Node& n) {
  auto it = inks_.find(n.id.value);
  if (it == inks_.end()) return nullptr;
  ++inks_seen_;
  Ink& ink = it->second;
  ink.frame = frame_;
  const bool same =
      ink.known && ink.key == n.paint_key && ink.w == n.geo.window.w && ink.h == n.geo.window.h;
  return same ? &ink.ink : nullptr;
}

void Renderer::NoteInk(const Node& n, const Painter& p, Size box) {
  if (!n.paint_keyed) return;
  inks_[n.id.value] = Ink{.key = n.paint_key,
                          .w = box.w,
                          .h = box.h,
                          .ink = p.Ink(),
                          .known = p.InkKnown(),
                          .frame = frame_};
}

void Renderer::Visit(Tree& tree, uint32_t i, const Ctx& ctx, bool top) {
  Node& n = tree.at(i);
  if ((n.flags & kFlagOverlay) && !top) {
    overlays_.push_back(
        Deferred{i, Ctx{ctx.m, Rect{0, 0, pctx_.window.w, pctx_.window.h}, ctx.opacity}});
    return;
  }
  const Rect& box = n.geo.window;
  Affine m = ctx.m;
  const Transform& t = n.transform;
  if (!t.Identity()) {
    float ox = box.x + t.origin_x * box.w, oy = box.y + t.origin_y * box.h;
    Affine local{t.sx, t.sy, ox * (1 - t.sx) + t.tx, oy * (1 - t.sy) + t.ty};
    m = Affine{ctx.m.sx * local.sx, ctx.m.sy * local.sy, ctx.m.sx * local.tx + ctx.m.tx,
               ctx.m.sy * local.ty + ctx.m.ty};
  }
  n.geo.screen = m.Map(box);
  n.geo.clip = ctx.clip;
  n.geo.opacity = ctx.opacity * n.opacity * Dim(n, pctx_);
  n.geo.subtree = Rect{};

  Rect local = box;
  for (const Shadow& s : tree.Shadows(n)) {
    if (s.inset) continue;
    const Insets e = ShadowReach(s);
    local = local.Union(
        Rect{box.x - e.left, box.y - e.top, box.w + e.left + e.right, box.h + e.top + e.bottom});
  }
  bool ring = FocusRingShown(n, pctx_);
  if (ring) local = local.Union(box.Outset(n.ring.offset + n.ring.width + 1));
  if (n.kind == NodeKind::kText) {
    // A glyph's ink may reach past the box (a descender under a tight line height, stacked
    // marks): a repaint beside the box has to draw the text again.
    Rect ink = text_.InkBounds(tree, n, box.w);
    if (!ink.Empty()) local = local.Union(Rect{box.x + ink.x, box.y + ink.y, ink.w, ink.h});
  }
  if (t.rotate_deg != 0) local = RotatedBounds(local, box, t);
  // Painters stay in the box; anti-aliasing may touch the next pixel.
  n.geo.visual = m.Map(local.Outset(1)).Intersect(ctx.clip);
  // A keyed painter's ink as its last painting of this picture put it.
  n.geo.paint_ink = InkRects{};
  n.geo.paint_ink.Add(n.geo.visual);
  if (n.painter != kNoNode && n.paint_keyed && t.rotate_deg == 0) {
    if (const InkRects* ink = KnownInk(n)) {
      n.geo.paint_ink = InkRects{};
      for (int k = 0; k < ink->count; ++k) {
        const Rect& r = ink->rects[k];
        n.geo.paint_ink.Add(
            m.Map(Rect{box.x + r.x, box.y + r.y, r.w, r.h}.Outset(1)).Intersect(ctx.clip));
      }
    }
  }

  Hasher h;
  h.Add(n.kind);
  h.Add(n.flags & ~(kFlagClickable | kFlagFocusable | kFlagWheel));
  h.Add(n.geo.screen.w);
  h.Add(n.geo.screen.h);
  h.Add(n.geo.opacity);
  h.Add(n.z);
  h.Add(n.background);
  h.Add(n.radius);
  h.Add(n.border_width);
  h.Add(n.border_color);
  h.Add(n.gradient_angle);
  h.Add(n.transform.rotate_deg);
  for (const GradientStop& s : tree.Stops(n)) h.Add(s);
  for (const Shadow& s : tree.Shadows(n)) h.Add(s);
  h.Add(ring);
  if (ring) h.Add(n.ring);
  if (n.kind == NodeKind::kText) {
    h.Add(tree.TextHash(n));
    h.Add(n.text);
    h.Add(n.layout.padding);
    for (const Span& s : tree.Spans(n)) h.Add(s);
  }
  if (const Image* img = tree.ImageOf(n)) {
    h.Add(img->serial());
    h.Add(n.image_frame);
    h.Add(n.fit);
    h.Add(n.pixelated);
    h.Add(n.text.color);
  }
  // A paint callback cannot be compared: it repaints whenever a frame is painted, unless its
  // element vouches for its picture with a key.
  if (n.painter != kNoNode) {
    h.Add(n.paint_keyed);
    h.Add(n.paint_keyed ? n.paint_key : frame_);
    if (n.paint_cached) pictures_.Keep(n.id);
  }
  n.geo.content_signature = h.value();
  h.Add(n.geo.screen);
  h.Add(n.geo.clip);
  n.geo.signature = h.value();
  tree.paint_order().push_back(i);

  Ctx child{m, (n.flags & kFlagClip) ? ctx.clip.Intersect(n.geo.screen) : ctx.clip, n.geo.opacity};
  ForEachChild(tree, i, [&](uint32_t c) { Visit(tree, c, child, false); });
}

void Renderer::Paint(cairo_t* cr, const Tree& tree, float scale, const DamageList& damage,
                     Color clear) {
  if (tree.empty()) return;
  paint_target_ = cairo_get_target(cr);
  text_.SetDeviceScale(cr, scale);
  for (const Rect& region : damage.rects()) {
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_scale(cr, scale, scale);
    cairo_rectangle(cr, region.x, region.y, region.w, region.h);
    cairo_clip(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    SetSource(cr, clear);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    PaintNode(cr, tree, 0, region);
    for (size_t k = 0; k < overlay_nodes_.size(); ++k) {
      const Affine& m = overlay_m_[k];
      // A nested overlay (a submenu) fades with the overlays it is built in.
      const float op = overlay_op_[k];
      if (op <= 0) continue;
      cairo_save(cr);
      cairo_translate(cr, m.tx, m.ty);
      cairo_scale(cr, m.sx, m.sy);
      if (op < 1) cairo_push_group(cr);
      PaintNode(cr, tree, overlay_nodes_[k], region);
      if (op < 1) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, op);
      }
      cairo_restore(cr);
    }
    cairo_restore(cr);
  }
  paint_target_ = nullptr;
}

void Renderer::PaintNode(cairo_t* cr, const Tree& tree, uint32_t i, const Rect& region) {
  const Node& n = tree.at(i);
  if (!n.geo.subtree.Intersects(region)) return;
  float op = n.opacity * Dim(n, pctx_);
  if (op <= 0) return;
  cairo_save(cr);
  const Rect& box = n.geo.window;
  const Transform& t = n.transform;
  if (!t.Identity()) {
    float ox = box.x + t.origin_x * box.w, oy = box.y + t.origin_y * box.h;
    cairo_translate(cr, ox + t.tx, oy + t.ty);
    cairo_scale(cr, t.sx, t.sy);
    if (t.rotate_deg != 0) cairo_rotate(cr, t.rotate_deg * std::numbers::pi / 180);
    cairo_translate(cr, -ox, -oy);
  }
  BlurLayer blur;
  cairo_t* under = cr;
  Rect area = region;
  if (n.blur > 0) {
    // Painted offscreen over the blurred reach (in this element's own space), then blurred back.
    float reach = BlurExtent(n.blur);
    cr = blur.Begin(under, box.Outset(reach).Union(SubtreeInOwnSpace(n)), n.blur);
    if (cr == nullptr) {
      cairo_restore(under);
      return;
    }
    area = Rect{-1e6f, -1e6f, 2e6f, 2e6f};  // content outside the region still bleeds into it
  }
  bool group = op < 1 && n.blur <= 0;
  if (group) {
    // The group needs only the element's reach, not the whole region being repainted.
    ClipToPixelsAround(cr, SubtreeInOwnSpace(n));
    cairo_push_group(cr);
  }
  if (n.blur > 0 || n.geo.visual.Intersects(region)) PaintBox(cr, tree, n);
  if (n.first_child != kNoNode) {
    bool clip = (n.flags & kFlagClip) != 0;
    // Glyphs shown through an anti-aliased clip are cut to their estimated extents, which may
    // leave out a fallback font's lowest ink rows: under rounded corners the children paint into
    // a group clipped to the whole pixels around the box, and the group is filled into the shape.
    bool rounded = clip && !FitRadii(box, n.radius).Zero();
    if (clip) {
      cairo_save(cr);
      if (rounded) {
        ClipToPixelsAround(cr, box);
        cairo_push_group(cr);
      } else {
        RoundedRectPath(cr, box, n.radius);
        cairo_clip(cr);
      }
    }
    ForEachChild(tree, i, [&](uint32_t c) {
      if (!(tree.at(c).flags & kFlagOverlay)) PaintNode(cr, tree, c, area);
    });
    if (rounded) {
      cairo_pop_group_to_source(cr);
      RoundedRectPath(cr, box, n.radius);
      cairo_fill(cr);
    }
    if (clip) cairo_restore(cr);
  }
  if (FocusRingShown(n, pctx_)) {
    const FocusRing& ring = n.ring;
    float grow = ring.offset + ring.width / 2;
    Rect r = box.Outset(grow);
    Corners radii = ring.radius >= 0 ? Corners::All(ring.radius)
                                     : Corners{n.radius.tl > 0 ? n.radius.tl + grow : 0,
                                               n.radius.tr > 0 ? n.radius.tr + grow : 0,
                                               n.radius.br > 0 ? n.radius.br + grow : 0,
                                               n.radius.bl > 0 ? n.radius.bl + grow : 0};
    RoundedRectPath(cr, r, radii);
    SetSource(cr, ring.color);
    cairo_set_line_width(cr, ring.width);
    cairo_stroke(cr);
  }
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, op);
  }
  if (n.blur > 0) blur.End(under, op);
  cairo_restore(under);
}

void Renderer::PaintShadow(cairo_t* cr, const Node& n, const Rect& box, const Shadow& s,
                           bool opaque_cover) {
  cairo_matrix_t mat;
  cairo_get_matrix(cr, &mat);
  float scale = float(mat.xx);
  auto q = [&](float v) { return int(std::lround(std::max(0.0f, v) * scale * 4)); };
  ShadowCache::Key key;
  Rect shape = s.inset ? box
                       : Rect{box.x + s.x - s.spread, box.y + s.y - s.spread, box.w + 2 * s.spread,
                              box.h + 2 * s.spread};
  Corners radii = FitRadii(box, n.radius);
  if (!s.inset && s.spread != 0) {
    auto grow = [&](float r) { return r > 0 ? std::max(0.0f, r + s.spread) : 0.0f; };
    radii = Corners{grow(radii.tl), grow(radii.tr), grow(radii.br), grow(radii.bl)};
  }
  double dx = shape.x, dy = shape.y;
  cairo_user_to_device(cr, &dx, &dy);
  int dev_x = int(std::lround(dx)), dev_y = int(std::lround(dy));
  key.w = int(std::lround(shape.w * scale));
  key.h = int(std::lround(shape.h * scale));
  if (key.w <= 0 || key.h <= 0) return;
  key.tl = q(radii.tl);
  key.tr = q(radii.tr);
  key.br = q(radii.br);
  key.bl = q(radii.bl);
  key.blur = q(s.blur);
  key.inset = s.inset;
  if (s.inset) {
    key.ox = int(std::lround(s.x * scale));
    key.oy = int(std::lround(s.y * scale));
    key.spread = int(std::lround(s.spread * scale));
  }
  int extent = 0;
  cairo_surface_t* mask = shadows_.Get(key, &extent);
  cairo_save(cr);
  if (s.inset) {
    RoundedRectPath(cr, box, n.radius);
    cairo_clip(cr);
  }
  cairo_identity_matrix(cr);
  SetSource(cr, s.color);
  int mx = dev_x - extent, my = dev_y - extent;
  int mw = key.w + 2 * extent, mh = key.h + 2 * extent;
  if (opaque_cover && !s.inset) {
    // The opaque box hides the middle of its own shadow: paint only the bands around it (whole
    // device pixels, so the clips stay cheap rectangles).
    double bx = box.x, by = box.y, bx1 = box.Right(), by1 = box.Bottom();
    cairo_user_to_device(cr, &bx, &by);
    cairo_user_to_device(cr, &bx1, &by1);
    float r = std::max(std::max(radii.tl, radii.tr), std::max(radii.br, radii.bl)) * scale;
    int ix0 = int(std::ceil(bx + r)), iy0 = int(std::ceil(by + r));
    int ix1 = int(std::floor(bx1 - r)), iy1 = int(std::floor(by1 - r));
    if (ix1 - ix0 > 8 && iy1 - iy0 > 8) {
      const int bands[4][4] = {{mx, my, mw, iy0 - my},
                               {mx, iy1, mw, my + mh - iy1},
                               {mx, iy0, ix0 - mx, iy1 - iy0},
                               {ix1, iy0, mx + mw - ix1, iy1 - iy0}};
      for (const auto& b : bands) {
        if (b[2] <= 0 || b[3] <= 0) continue;
        cairo_save(cr);
        cairo_rectangle(cr, b[0], b[1], b[2], b[3]);
        cairo_clip(cr);
        cairo_mask_surface(cr, mask, mx, my);
        cairo_restore(cr);
      }
      cairo_restore(cr);
      return;
    }
  }
  cairo_mask_surface(cr, mask, mx, my);
  cairo_restore(cr);
}

bool Renderer::PaintCachedFace(cairo_t* cr, const Node& n) {
  if (n.background.Transparent() && (n.border_width <= 0 || n.border_color.Transparent())) {
    return true;  // nothing to paint
  }
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  if (m.xy != 0 || m.yx != 0 || m.xx <= 0 || m.yy <= 0) return false;
  const Rect& box = n.geo.window;
  double x = box.x, y = box.y, w = box.w, h = box.h;
  cairo_user_to_device(cr, &x, &y);
  cairo_user_to_device_distance(cr, &w, &h);
  // In 64ths of a device pixel: where the box begins, and its size.
  const int64_t sx = std::llround(x * FaceCache::kSub), sy = std::llround(y * FaceCache::kSub);
  const int64_t sw = std::llround(w * FaceCache::kSub), sh = std::llround(h * FaceCache::kSub);
  if (sw <= 0 || sh <= 0) return true;
  // Big panels are cheap to fill and costly to keep.
  if (sw > 1024 * FaceCache::kSub || sh > 1024 * FaceCache::kSub) return false;
  auto floor_div = [](int64_t v) {
    return v >= 0 ? v / FaceCache::kSub : -((-v + FaceCache::kSub - 1) / FaceCache::kSub);
  };
  const int64_t px = floor_div(sx), py = floor_div(sy);
  float scale = float(m.xx);
  auto q = [&](float v) { return int(std::lround(std::max(0.0f, v) * scale * 4)); };
  FaceCache::Key key;
  key.w = int(sw);
  key.h = int(sh);
  key.fx = int(sx - px * FaceCache::kSub);
  key.fy = int(sy - py * FaceCache::kSub);
  key.tl = q(n.radius.tl);
  key.tr = q(n.radius.tr);
  key.br = q(n.radius.br);
  key.bl = q(n.radius.bl);
  key.border = n.border_color.Transparent() ? 0 : q(n.border_width);
  key.background = n.background;
  key.border_color = key.border ? n.border_color : Color{};
  cairo_surface_t* face = faces_.Get(key);
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_set_source_surface(cr, face, double(px), double(py));
  cairo_rectangle(cr, double(px), double(py), cairo_image_surface_get_width(face),
                  cairo_image_surface_get_height(face));
  cairo_fill(cr);
  cairo_restore(cr);
  return true;
}

bool Renderer::PaintCachedPicture(cairo_t* cr, const Node& n, const PaintFn& fn) {
  // Only straight into the frame's surface: not in a group or a blur layer.
  cairo_surface_t* target = cairo_get_group_target(cr);
  if (target != paint_target_) return false;
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  if (m.xy != 0 || m.yx != 0 || m.xx <= 0 || m.xx != m.yy) return false;
  const Rect& box = n.geo.window;
  double x = box.x, y = box.y;
  cairo_user_to_device(cr, &x, &y);
  auto whole = [](double v) { return std::abs(v - std::round(v)) < 0.001; };
  if (!whole(x) || !whole(y)) return false;
  // Antialiasing may touch the pixel next to the box: the picture keeps a margin.
  const int margin = int(std::ceil(m.xx));
  PictureCache::Extent extent{int(std::ceil(box.w * m.xx - 0.001)) + 2 * margin,
                              int(std::ceil(box.h * m.xx - 0.001)) + 2 * margin, m.xx,
                              int(cairo_image_surface_get_format(target))};
  if (int64_t(extent.w) * extent.h > 4096 * 4096) return false;
  PixelRect b{int(std::lround(x)) - margin, int(std::lround(y)) - margin, extent.w, extent.h};

  // The pixels this paint may change: the clip, which must be whole device pixels.
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(cr);
  cairo_restore(cr);
  bool exact = clip->status == CAIRO_STATUS_SUCCESS;
  std::vector<PixelRect> parts;
  PixelRect surface{0, 0, cairo_image_surface_get_width(target),
                    cairo_image_surface_get_height(target)};
  for (int i = 0; exact && i < clip->num_rectangles; ++i) {
    const cairo_rectangle_t& c = clip->rectangles[i];
    exact = whole(c.x) && whole(c.y) && whole(c.width) && whole(c.height);
    PixelRect r{int(std::lround(c.x)), int(std::lround(c.y)), int(std::lround(c.width)),
                int(std::lround(c.height))};
    r = r.Intersect(b).Intersect(surface);
    if (!r.Empty()) parts.push_back(r);
  }
  cairo_rectangle_list_destroy(clip);
  if (!exact) return false;
  if (parts.empty()) return true;

  cairo_surface_flush(target);
  const PictureCache::Picture* picture = pictures_.Find(n.id, n.paint_key, extent);
  for (const PixelRect& r : parts) {
    if (picture == nullptr) break;
    if (!SamePixels(target, picture->under, r, -b.x, -b.y)) picture = nullptr;
  }
  if (picture == nullptr) {
    // What lies beneath changed, or there is no picture yet: a new one needs all of the box.
    if (parts.size() != 1 || !parts[0].Contains(b)) return false;
    const PictureCache::Picture& made = pictures_.Make(n.id, n.paint_key, extent);
    CopyPixels(target, made.under, b, -b.x, -b.y);
    CopyPixels(target, made.painted, b, -b.x, -b.y);
    cairo_surface_mark_dirty(made.under);
    cairo_surface_mark_dirty(made.painted);
    cairo_t* pc = cairo_create(made.painted);
    cairo_translate(pc, margin, margin);
    cairo_scale(pc, m.xx, m.xx);
    Painter p(pc);
    fn(p, gui::Size{box.w, box.h});
    NoteInk(n, p, gui::Size{box.w, box.h});
    cairo_destroy(pc);
    cairo_surface_flush(made.painted);
    picture = &made;
  }
  for (const PixelRect& r : parts) {
    CopyPixels(picture->painted, target, PixelRect{r.x - b.x, r.y - b.y, r.w, r.h}, b.x, b.y);
    cairo_surface_mark_dirty_rectangle(target, r.x, r.y, r.w, r.h);
  }
  return true;
}

void Renderer::PaintBox(cairo_t* cr, const Tree& tree, const Node& n) {
  const Rect& box = n.geo.window;
  auto shadows = tree.Shadows(n);
  bool opaque = OpaqueFill(tree, n);
  for (const Shadow& s : shadows) {
    if (s.inset || s.color.Transparent()) continue;
    if (!opaque) {
      // A shadow never shows through the element's own translucent fill.
      cairo_save(cr);
      cairo_rectangle(cr, box.x - 4096, box.y - 4096, box.w + 8192, box.h + 8192);
      RoundedRectPath(cr, box, n.radius);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
      cairo_clip(cr);
      PaintShadow(cr, n, box, s, false);
      cairo_restore(cr);
    } else {
      PaintShadow(cr, n, box, s, true);
    }
  }
  // Inset shadows go between the fill and the border, so those faces are painted directly.
  bool has_inset =
      std::any_of(shadows.begin(), shadows.end(), [](const Shadow& s) { return s.inset; });
  bool face_done = n.stop_count < 2 && !has_inset && PaintCachedFace(cr, n);
  if (face_done) {
    // Background and border came from the cache.
  } else if (n.stop_count >= 2) {
    auto stops = tree.Stops(n);
    double a = double(n.gradient_angle) * M_PI / 180.0;
    double dx = std::sin(a), dy = -std::cos(a);
    double len = std::abs(box.w * dx) + std::abs(box.h * dy);
    double cx = box.x + box.w / 2.0, cy = box.y + box.h / 2.0;
    cairo_pattern_t* p = cairo_pattern_create_linear(cx - dx * len / 2, cy - dy * len / 2,
                                                     cx + dx * len / 2, cy + dy * len / 2);
    AddGradientStops(p, stops);
    RoundedRectPath(cr, box, n.radius);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
  } else if (!n.background.Transparent()) {
    RoundedRectPath(cr, box, n.radius);
    SetSource(cr, n.background);
    cairo_fill(cr);
  }
  for (const Shadow& s : shadows) {
    if (s.inset && !s.color.Transparent()) PaintShadow(cr, n, box, s, false);
  }
  if (!face_done && n.border_width > 0 && !n.border_color.Transparent()) {
    // The band between the box and the box inset by the width: what a stroke centred half the
    // width inside the edge covers, filled even-odd (much cheaper than stroking).
    float bw = std::min(n.border_width, std::min(box.w, box.h) / 2);
    Corners fit = FitRadii(box, n.radius);
    auto in = [&](float r) { return r > 0 ? std::max(0.0f, r - bw) : 0.0f; };
    RoundedRectPath(cr, box, fit);
    RoundedRectPath(cr, box.Outset(-bw), Corners{in(fit.tl), in(fit.tr), in(fit.br), in(fit.bl)});
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    SetSource(cr, n.border_color);
    cairo_fill(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  }
  if (const Image* img = tree.ImageOf(n)) {
    const Insets& pad = n.layout.padding;
    Rect dst{box.x + pad.left, box.y + pad.top, box.w - pad.Horizontal(), box.h - pad.Vertical()};
    bool rounded = !n.radius.Zero();
    if (rounded) {
      // The picture takes the element's rounded corners.
      cairo_save(cr);
      RoundedRectPath(cr, box, n.radius);
      cairo_clip(cr);
    }
    Painter p(cr);
    p.DrawImage(*img, dst, n.fit, n.text.color, n.image_frame, n.pixelated);
    if (rounded) cairo_restore(cr);
  }
  if (n.kind == NodeKind::kText && n.text_len > 0) {
    text_.Draw(cr, tree, n, box.x, box.y, box.w);
  }
  if (const PaintFn* fn = tree.Painter(n)) {
    if (n.paint_cached && PaintCachedPicture(cr, n, *fn)) return;
    cairo_save(cr);
    cairo_translate(cr, box.x, box.y);
    Painter p(cr);
    (*fn)(p, gui::Size{box.w, box.h});
    NoteInk(n, p, gui::Size{box.w, box.h});
    cairo_restore(cr);
    cairo_new_path(cr);
  }
}

}  // namespace zuvi::gui
