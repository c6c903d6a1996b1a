// Vector drawing inside an element's box: paths with fills, strokes, dashes and round caps,
// clipping, images. Coordinates are logical pixels from the box's top-left corner.
//
// Thread safety: a Painter lives for one paint callback on the UI thread.
#pragma once

#include <span>

#include "gui/color.h"
#include "gui/geometry.h"
#include "gui/style.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_pattern cairo_pattern_t;

namespace zuvi::gui {

class Image;

struct StrokeStyle {
  float width = 1;
  Color color;
  bool round_caps = false;
  bool round_joins = false;
  std::span<const float> dashes = {};  // on/off lengths; empty: solid
  float dash_offset = 0;
};

class Painter {
 public:
  // cr's user space must have the box's top-left corner at its origin. Not owned.
  explicit Painter(cairo_t* cr) : cr_(cr) {}

  Painter& MoveTo(float x, float y);
  Painter& LineTo(float x, float y);
  Painter& CurveTo(float x1, float y1, float x2, float y2, float x, float y);
  // An arc around (cx, cy), angles in radians, clockwise from the positive x axis.
  Painter& Arc(float cx, float cy, float radius, float from, float to);
  Painter& Close();
  Painter& AddRect(const Rect& r);
  Painter& AddRoundedRect(const Rect& r, Corners radii);

  // Fill or stroke the current path, then clear it (keep: keep it for another operation).
  void Fill(Color c, bool keep = false);
  void Stroke(const StrokeStyle& s, bool keep = false);
  // Fills the current path with a vertical linear gradient, `top` at y = y0 and `bottom` at
  // y = y1 (box coordinates; the end colours hold beyond them), mixed in Oklab as element
  // gradients are. Then clears the path (keep: keeps it).
  void FillVerticalGradient(float y0, Color top, float y1, Color bottom, bool keep = false);
  // Intersects the clip with the current path (until Restore) and clears the path.
  void Clip();
  void Save();
  void Restore();
  // Draws frame `frame` of the image fitted into dst (clipped to it); a symbolic image in tint.
  // pixelated: a raster is scaled by nearest neighbour instead of smoothly.
  void DrawImage(const Image& image, const Rect& dst, ImageFit fit, Color tint = {},
                 size_t frame = 0, bool pixelated = false);

  // Cairo itself: what is drawn through it is not in Ink.
  cairo_t* native() const {
    raw_ = true;
    return cr_;
  }
  // Where the fills, strokes and pictures so far put ink, in the box's coordinates (clips left
  // out); unknown once cairo was used directly.
  const InkRects& Ink() const { return ink_; }
  bool InkKnown() const { return !raw_; }

 private:
  // Adds the current path's fill or stroke extents to the ink.
  void AddPathInk(bool stroke);
  void AddInk(const Rect& r) { ink_.Add(r); }

  cairo_t* cr_;
  InkRects ink_;
  mutable bool raw_ = false;
};

// Adds a rounded rectangle to cr's path; radii are clamped so that they fit (999 makes a pill).
void RoundedRectPath(cairo_t* cr, const Rect& r, Corners radii);
// Radii scaled down together so adjacent corners do not overlap.
Corners FitRadii(const Rect& r, Corners radii);
void SetSource(cairo_t* cr, Color c);
// Adds the stops to a gradient pattern, with intermediate stops between each pair that carry the
// Oklab mix (Cairo itself interpolates in sRGB).
void AddGradientStops(cairo_pattern_t* pattern, std::span<const GradientStop> stops);

}  // namespace zuvi::gui
