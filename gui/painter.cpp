#include "gui/painter.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "gui/image.h"

namespace zuvi::gui {

void SetSource(cairo_t* cr, Color c) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

void AddGradientStops(cairo_pattern_t* pattern, std::span<const GradientStop> stops) {
  constexpr int kSteps = 8;
  auto add = [&](float offset, Color c) {
    cairo_pattern_add_color_stop_rgba(pattern, offset, c.r / 255.0, c.g / 255.0, c.b / 255.0,
                                      c.a / 255.0);
  };
  for (size_t k = 0; k < stops.size(); ++k) {
    const GradientStop& s = stops[k];
    add(s.offset, s.color);
    if (k + 1 == stops.size()) break;
    const GradientStop& e = stops[k + 1];
    for (int step = 1; step < kSteps; ++step) {
      float f = float(step) / kSteps;
      add(s.offset + (e.offset - s.offset) * f, MixOklab(s.color, e.color, f));
    }
  }
}

Corners FitRadii(const Rect& r, Corners c) {
  c.tl = std::max(0.0f, c.tl);
  c.tr = std::max(0.0f, c.tr);
  c.br = std::max(0.0f, c.br);
  c.bl = std::max(0.0f, c.bl);
  float f = 1;
  auto limit = [&](float side, float a, float b) {
    if (a + b > side && a + b > 0) f = std::min(f, side / (a + b));
  };
  limit(r.w, c.tl, c.tr);
  limit(r.w, c.bl, c.br);
  limit(r.h, c.tl, c.bl);
  limit(r.h, c.tr, c.br);
  return Corners{c.tl * f, c.tr * f, c.br * f, c.bl * f};
}

void RoundedRectPath(cairo_t* cr, const Rect& r, Corners radii) {
  if (r.w <= 0 || r.h <= 0) return;
  Corners c = FitRadii(r, radii);
  if (c.Zero()) {
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    return;
  }
  double x0 = r.x, y0 = r.y, x1 = r.Right(), y1 = r.Bottom();
  cairo_new_sub_path(cr);
  cairo_arc(cr, x1 - c.tr, y0 + c.tr, c.tr, -M_PI / 2, 0);
  cairo_arc(cr, x1 - c.br, y1 - c.br, c.br, 0, M_PI / 2);
  cairo_arc(cr, x0 + c.bl, y1 - c.bl, c.bl, M_PI / 2, M_PI);
  cairo_arc(cr, x0 + c.tl, y0 + c.tl, c.tl, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

Painter& Painter::MoveTo(float x, float y) {
  cairo_move_to(cr_, x, y);
  return *this;
}
Painter& Painter::LineTo(float x, float y) {
  cairo_line_to(cr_, x, y);
  return *this;
}
Painter& Painter::CurveTo(float x1, float y1, float x2, float y2, float x, float y) {
  cairo_curve_to(cr_, x1, y1, x2, y2, x, y);
  return *this;
}
Painter& Painter::Arc(float cx, float cy, float radius, float from, float to) {
  cairo_arc(cr_, cx, cy, radius, from, to);
  return *this;
}
Painter& Painter::Close() {
  cairo_close_path(cr_);
  return *this;
}
Painter& Painter::AddRect(const Rect& r) {
  cairo_rectangle(cr_, r.x, r.y, r.w, r.h);
  return *this;
}
Painter& Painter::AddRoundedRect(const Rect& r, Corners radii) {
  RoundedRectPath(cr_, r, radii);
  return *this;
}

void Painter::AddPathInk(bool stroke) {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (!stroke) {
    cairo_fill_extents(cr_, &x0, &y0, &x1, &y1);
    if (x1 > x0 && y1 > y0) AddInk(Rect{float(x0), float(y0), float(x1 - x0), float(y1 - y0)});
    return;
  }
  // A stroke segment by segment: an outline along a box's edges leaves its middle clear. Each
  // segment's control points bound it, by half the line width and a pixel of anti-aliasing;
  // where two segments join, a mitre may reach further out.
  const double width = cairo_get_line_width(cr_);
  const float half = float(width / 2 + 1);
  const float mitre = float(width / 2 * std::max(1.0, cairo_get_miter_limit(cr_)) + 1);
  cairo_path_t* path = cairo_copy_path(cr_);
  double at_x = 0, at_y = 0, start_x = 0, start_y = 0;
  bool joined = false;  // a segment ends at the current point
  auto segment = [&](std::initializer_list<std::pair<double, double>> points) {
    if (joined) AddInk(Rect{float(at_x), float(at_y), 0, 0}.Outset(mitre));
    double l = at_x, t = at_y, r = at_x, b = at_y;
    for (auto [x, y] : points) {
      l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
    }
    AddInk(Rect{float(l), float(t), float(r - l), float(b - t)}.Outset(half));
    joined = true;
  };
  for (int i = 0; path->status == CAIRO_STATUS_SUCCESS && i < path->num_data;
       i += path->data[i].header.length) {
    const cairo_path_data_t* d = &path->data[i];
    switch (d->header.type) {
      case CAIRO_PATH_MOVE_TO:
        at_x = start_x = d[1].point.x, at_y = start_y = d[1].point.y;
        joined = false;
        break;
      case CAIRO_PATH_LINE_TO:
        segment({{d[1].point.x, d[1].point.y}});
        at_x = d[1].point.x, at_y = d[1].point.y;
        break;
      case CAIRO_PATH_CURVE_TO:
        segment({{d[1].point.x, d[1].point.y},
                 {d[2].point.x, d[2].point.y},
                 {d[3].point.x, d[3].point.y}});
        at_x = d[3].point.x, at_y = d[3].point.y;
        break;
      case CAIRO_PATH_CLOSE_PATH:
        segment({{start_x, start_y}});
        // The close joins the first segment too.
        AddInk(Rect{float(start_x), float(start_y), 0, 0}.Outset(mitre));
        at_x = start_x, at_y = start_y;
        joined = false;
        break;
    }
  }
  if (path->status != CAIRO_STATUS_SUCCESS) {
    cairo_stroke_extents(cr_, &x0, &y0, &x1, &y1);
    AddInk(Rect{float(x0), float(y0), float(x1 - x0), float(y1 - y0)}.Outset(1));
  }
  cairo_path_destroy(path);
}

void Painter::Fill(Color c, bool keep) {
  AddPathInk(false);
  SetSource(cr_, c);
  keep ? cairo_fill_preserve(cr_) : cairo_fill(cr_);
}

void Painter::Stroke(const StrokeStyle& s, bool keep) {
  SetSource(cr_, s.color);
  cairo_set_line_width(cr_, s.width);
  cairo_set_line_cap(cr_, s.round_caps ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr_, s.round_joins ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
  if (!s.dashes.empty()) {
    std::vector<double> d(s.dashes.begin(), s.dashes.end());
    cairo_set_dash(cr_, d.data(), int(d.size()), s.dash_offset);
  } else {
    cairo_set_dash(cr_, nullptr, 0, 0);
  }
  AddPathInk(true);
  keep ? cairo_stroke_preserve(cr_) : cairo_stroke(cr_);
}

void Painter::FillVerticalGradient(float y0, Color top, float y1, Color bottom, bool keep) {
  if (y1 == y0) {
    Fill(bottom, keep);
    return;
  }
  AddPathInk(false);
  cairo_pattern_t* p = cairo_pattern_create_linear(0, y0, 0, y1);
  GradientStop stops[] = {{0, top}, {1, bottom}};
  AddGradientStops(p, stops);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  cairo_set_source(cr_, p);
  keep ? cairo_fill_preserve(cr_) : cairo_fill(cr_);
  cairo_pattern_destroy(p);
}

void Painter::Clip() { cairo_clip(cr_); }
void Painter::Save() { cairo_save(cr_); }
void Painter::Restore() { cairo_restore(cr_); }

void Painter::DrawImage(const Image& image, const Rect& dst, ImageFit fit, Color tint, size_t frame,
                        bool pixelated) {
  if (dst.Empty() || image.width() <= 0 || image.height() <= 0) return;
  AddInk(dst);
  Rect at = FitImageRect(Size{float(image.width()), float(image.height())}, dst, fit);
  float w = at.w, h = at.h, x = at.x, y = at.y;
  if (!(w > 0 && h > 0)) return;
  double dx = 1, dy = 1;
  cairo_user_to_device_distance(cr_, &dx, &dy);
  int dev_w = std::max(1, int(std::lround(w * std::abs(dx))));
  int dev_h = std::max(1, int(std::lround(h * std::abs(dy))));
  cairo_surface_t* raster = image.Raster(dev_w, dev_h, frame);
  if (!raster) return;
  int rw = cairo_image_surface_get_width(raster), rh = cairo_image_surface_get_height(raster);
  cairo_save(cr_);
  // The padded edges must not spill into the bars a contained picture leaves free.
  float cx0 = std::max(dst.x, x), cy0 = std::max(dst.y, y);
  float cx1 = std::min(dst.x + dst.w, x + w), cy1 = std::min(dst.y + dst.h, y + h);
  cairo_rectangle(cr_, cx0, cy0, std::max(0.0f, cx1 - cx0), std::max(0.0f, cy1 - cy0));
  cairo_clip(cr_);
  cairo_translate(cr_, x, y);
  cairo_scale(cr_, w / rw, h / rh);
  if (image.symbolic()) {
    SetSource(cr_, tint);
    cairo_mask_surface(cr_, raster, 0, 0);
  } else {
    cairo_set_source_surface(cr_, raster, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_),
                             pixelated ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    // Edge pixels repeat outwards so a scaled-up picture keeps solid edges.
    cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
    cairo_paint(cr_);
  }
  cairo_restore(cr_);
}

}  // namespace zuvi::gui
