// Transitions of style values and of layout boxes.
//
// `El::Transition(aspects, motion)` animates the named aspects of an element whenever the view
// gives them a new value: colours (mixed in Oklab), border width, shadows, opacity, translation and
// scale, px sizes (the layout follows the animated size, so siblings reflow), and the laid-out box
// itself (kTransitionLayout: the element is drawn moving from its old box to the new one while its
// siblings take their new places at once; its subtree moves with it).
//
// `El::SharedIdentity(group, motion)` ties the laid-out boxes of successive elements together: an
// element claiming a group that another element held in the last frame starts in that element's
// box and moves to its own (a selection indicator rebuilt under whichever segment is selected
// slides between segments). A group no element claims for a frame is forgotten.
//
// Boxes are compared in the space of the nearest scroll container's content (or the window), so
// scrolling moves an element at once. Under reduced motion a transition is instant unless its
// motion is marked `NonMotion()` (a colour or opacity change).
//
//   ui.Button("b").Background(hovered ? hot : cold)
//       .Transition(gui::kTransitionColors, gui::Motion::Tween(150).NonMotion());
//
// Thread safety: as Ui (UI thread, inside the view function).
#pragma once

#include <cstdint>
#include <vector>

#include "gui/color.h"
#include "gui/geometry.h"
#include "gui/motion.h"
#include "gui/tree.h"

namespace zuvi::gui {

enum TransitionAspect : uint32_t {
  kTransitionBackground = 1u << 0,  // the solid background colour
  kTransitionBorder = 1u << 1,      // border width and colour
  kTransitionTextColor = 1u << 2,   // the element's own text colour
  kTransitionShadow = 1u << 3,      // every shadow's offset, blur, spread and colour (same count)
  kTransitionOpacity = 1u << 4,
  kTransitionTransform = 1u << 5,  // translation and scale
  kTransitionSize = 1u << 6,       // width and height given in px
  kTransitionLayout = 1u << 7,     // the laid-out box: position and size
  kTransitionColors = kTransitionBackground | kTransitionBorder | kTransitionTextColor,
};

// A colour moving from where it was shown toward a new target along a progress value.
class ColorTrack {
 public:
  Color Advance(Color target, const Motion& m, int64_t now_ms, bool instant);
  bool running() const { return progress_.running(); }

 private:
  bool started_ = false;
  Color from_, to_, shown_;
  AnimatedValue progress_;  // 0 at from_, 1 at to_
};

// Element state of `El::Transition`: one track per animated value.
struct StyleTransitionState {
  ColorTrack background, border_color, text_color;
  AnimatedValue border_width, opacity;
  AnimatedValue tx, ty, sx, sy;
  AnimatedValue width, height;
  struct ShadowTrack {
    AnimatedValue x, y, blur, spread;
    ColorTrack color;
  };
  std::vector<ShadowTrack> shadows;
};

// A laid-out box moving toward its latest target, in the space of `scroller`'s content.
struct LayoutTrack {
  AnimatedValue x, y, w, h;
  ElementId scroller;  // none: the window
  Point origin;        // that space's origin in window coordinates, last frame
  uint64_t claimed_frame = 0;
};

struct TransitionRequest {
  uint32_t node;
  uint32_t aspects;
  Motion motion;
};

struct LayoutRequest {
  uint32_t node;
  uint64_t key;  // the element's identity, or a shared group's
  Motion motion;
};

}  // namespace zuvi::gui
