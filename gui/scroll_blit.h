// Scrolling by copying: when a scroll container's content moved by whole device pixels since the
// last frame, the pixels it showed are moved in the surface and only what they cannot stand for
// is painted again: the strip the scroll uncovered, the nodes whose look changed, and whatever
// the copy carried along that does not scroll (pinned rows, a thumb, overlays, anything beside or
// above the container). The copy is taken only where the container and its ancestors paint the
// same at every height of the moved area (plain fills without an edge or corner in it), so the
// result matches a full repaint of the damage.
//
// Thread safety: plain functions; UI thread of the owning window.
#pragma once

#include <optional>

#include "gui/damage.h"
#include "gui/renderer.h"
#include "gui/tree.h"

typedef struct _cairo_surface cairo_surface_t;

namespace zuvi::gui {

struct ScrollShift {
  ElementId container;
  Rect moved;    // where the copied pixels land (logical pixels, whole device pixels)
  float dy = 0;  // how far they move (logical pixels; whole device pixels, negative: up)
};

// The one scroll container (the one showing the most) whose content can be moved by copying
// between prev and cur, both prepared; none when no container qualifies.
std::optional<ScrollShift> FindScrollShift(const Tree& prev, const Tree& cur, gui::Size window,
                                           float scale, const PaintContext& ctx);

// What must still be painted after the copy: like ComputeDamage, except that the nodes the scroll
// carried unchanged are left alone.
DamageList ScrolledDamage(const Tree& prev, const Tree& cur, const ScrollShift& shift,
                          gui::Size window, float scale, const PaintContext& ctx);

// Whether CopyScrolledPixels can move the pixels of the surface (an image surface of 32-bit
// pixels).
bool CanCopyScrolledPixels(cairo_surface_t* surface);
// Moves the pixels of shift.moved - dy to shift.moved in an image surface painted at scale.
void CopyScrolledPixels(cairo_surface_t* surface, const ScrollShift& shift, float scale);

}  // namespace zuvi::gui
