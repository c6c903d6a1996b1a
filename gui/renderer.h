// Painting of a laid-out tree with Cairo, in z-order with overlays last: shadows, gradient and
// solid backgrounds, borders, images, text, vector painters, clipping, opacity groups, transforms,
// the focus ring and the automatic dimming of disabled elements. Prepare computes what each node
// paints (its screen rectangle, clip, visual bounds and a signature) so that only damaged regions
// need repainting.
//
// Thread safety: UI thread of the owning window only.
#pragma once

#include <span>
#include <unordered_map>
#include <vector>

#include "gui/damage.h"
#include "gui/face_cache.h"
#include "gui/picture_cache.h"
#include "gui/shadow_cache.h"
#include "gui/text.h"
#include "gui/tree.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace zuvi::gui {

struct PaintContext {
  ElementId focused;
  bool focus_visible = false;
  float disabled_opacity = 0.5f;
  gui::Size window;
};

// Whether the node's focus ring is painted.
bool FocusRingShown(const Node& n, const PaintContext& ctx);

class Renderer {
 public:
  // The text engine must outlive the renderer.
  explicit Renderer(TextEngine& text) : text_(text) {}

  // Fills paint order, screen rectangles, clips, visual bounds and signatures.
  void Prepare(Tree& tree, const PaintContext& ctx);
  // Paints the regions of `damage` (logical pixels) of cr, whose user space is the window's logical
  // space scaled by `scale`. Each region is cleared to `clear` first.
  void Paint(cairo_t* cr, const Tree& tree, float scale, const DamageList& damage, Color clear);

  ShadowCache& shadows() { return shadows_; }
  const PictureCache& pictures() const { return pictures_; }
  const FaceCache& faces() const { return faces_; }

 private:
  struct Affine {
    float sx = 1, sy = 1, tx = 0, ty = 0;
    Rect Map(const Rect& r) const { return Rect{r.x * sx + tx, r.y * sy + ty, r.w * sx, r.h * sy}; }
  };
  struct Ctx {
    Affine m;
    Rect clip;
    float opacity = 1;
  };
  struct Deferred {
    uint32_t node;
    Ctx ctx;
  };
  void Visit(Tree& tree, uint32_t i, const Ctx& ctx, bool top);
  void PaintNode(cairo_t* cr, const Tree& tree, uint32_t i, const Rect& region);
  void PaintBox(cairo_t* cr, const Tree& tree, const Node& n);
  // Paints a plain face from the cache, placed to a 64th of a device pixel, when the box is only
  // scaled and moved; false otherwise.
  bool PaintCachedFace(cairo_t* cr, const Node& n);
  // Paints a kept painter's picture when what lies beneath is as it was when the picture was made,
  // making it first when the whole box is being painted; the box must sit untransformed on whole
  // device pixels, straight in the frame's surface. False: paint directly.
  bool PaintCachedPicture(cairo_t* cr, const Node& n, const PaintFn& fn);
  // Where a keyed painter put ink in its box when it last painted its picture at this size (none
  // when it has not), and noting that after it painted into p.
  const InkRects* KnownInk(const Node& n);
  void NoteInk(const Node& n, const Painter& p, Size box);
  // opaque_cover: the element's opaque fill will cover the shadow's middle.
  void PaintShadow(cairo_t* cr, const Node& n, const Rect& box, const Shadow& s, bool opaque_cover);
  // Calls fn for each child of i in paint order (stable by z).
  template <typename Fn>
  static void ForEachChild(const Tree& tree, uint32_t i, Fn&& fn);

  TextEngine& text_;
  ShadowCache shadows_;
  FaceCache faces_;
  PictureCache pictures_;
  cairo_surface_t* paint_target_ = nullptr;  // the surface Paint draws into, while it runs
  PaintContext pctx_;
  std::vector<Deferred> overlays_;
  std::vector<Affine> overlay_m_;  // per overlay, the transform of its parent
  std::vector<float> overlay_op_;  // per overlay, the opacity of its ancestors
  std::vector<uint32_t> overlay_nodes_;
  uint64_t frame_ = 0;
  std::vector<uint64_t> subtree_sig_;  // scratch of Prepare
  struct Ink {
    uint64_t key = 0;
    float w = 0, h = 0;
    InkRects ink;
    bool known = false;  // else: anywhere in the box
    uint64_t frame = 0;  // last asked for
  };
  std::unordered_map<uint64_t, Ink> inks_;  // by element id
  size_t inks_seen_ = 0;                    // asked for this frame
};

}  // namespace zuvi::gui
