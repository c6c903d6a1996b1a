// Layer blur: an element's painted subtree drawn into an offscreen surface, blurred and composited
// back (El::Blur). The blur is three box passes, close to a gaussian of the given standard
// deviation; large radii are blurred at half or quarter resolution and scaled back up, which
// costs little and looks the same.
//
// Thread safety: UI thread of the window painting.
#pragma once

#include "gui/geometry.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace zuvi::gui {

// How far past its box a blur of standard deviation `sigma` reaches (logical pixels).
inline float BlurExtent(float sigma) { return sigma <= 0 ? 0 : sigma * 3 + 1; }

// Blurs an ARGB32 image surface in place (premultiplied alpha), sigma in its pixels.
void BlurImageSurface(cairo_surface_t* surface, float sigma);

// An offscreen layer over `area` (user space of cr, clipped to what cr can show): Begin returns the
// cairo context to paint the layer's content into (same user space as cr), End blurs it and paints
// it onto cr with the alpha. Begin returns nullptr when nothing of the area can show.
class BlurLayer {
 public:
  BlurLayer() = default;
  BlurLayer(const BlurLayer&) = delete;
  BlurLayer& operator=(const BlurLayer&) = delete;
  ~BlurLayer();

  cairo_t* Begin(cairo_t* cr, const Rect& area, float sigma);
  void End(cairo_t* cr, float alpha);

 private:
  cairo_t* layer_ = nullptr;
  cairo_surface_t* surface_ = nullptr;
  double x0_ = 0, y0_ = 0;  // the surface's origin in device pixels
  int factor_ = 1;          // device pixels per surface pixel
  float sigma_ = 0;         // in surface pixels
};

}  // namespace zuvi::gui
