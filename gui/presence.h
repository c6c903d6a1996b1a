// Presence: enter and exit motions of an element. An element given `El::Presence(spec)` enters
// from the enter pose of its PresenceSpec (opacity, offset, scale) the first frame it is built;
// when the view stops building it, the framework replays its subtree, as it was last drawn, in its
// old place under its old parent, moving to the exit pose, until the exit motion ends. The replayed
// subtree is inert: it takes no pointer input, no focus and no Escape, and it is drawn without its
// paint callbacks (they may refer to state the view has since dropped). Built again while it
// leaves, the element comes back from where the exit had taken it.
//
//   if (open) {
//     ui.Box("toast").Presence(gui::PresenceSpec::FadeSlide(12, -8)).Children(...);
//   }
//   if (!open && ui.Exiting(toast_id)) { ... still leaving ... }
//
// The replay needs the old parent to be built in the frame: a presence element whose parent is
// gone too is dropped with it, unless an ancestor with presence is replayed, in which case it
// plays its own exit inside that replay (a dialog's panel scaling out while its backdrop fades).
// Under reduced motion nothing moves: the element appears and leaves in place, fading when the
// motion is marked `NonMotion()`, else at once (an instant exit replays nothing).
//
// Thread safety: as Ui (UI thread, inside the view function).
#pragma once

#include <cstdint>

#include "gui/motion.h"
#include "gui/style.h"
#include "gui/tree.h"

namespace zuvi::gui {

// A pose relative to the element's own look: its opacity is multiplied, the offset added to its
// translation, the scale multiplied into its scale (about its transform origin).
struct PresencePose {
  float opacity = 1;
  float x = 0, y = 0;
  float scale = 1;
  float blur = 0;  // El::Blur of the pose
};

struct PresenceSpec {
  PresencePose enter{0, 0, 0, 1};  // the pose it enters from
  PresencePose exit{0, 0, 0, 1};   // the pose it leaves to
  Motion enter_motion = Motion::Tween(200, kEaseOut);
  Motion exit_motion = Motion::Tween(150, kEaseOut);

  // Fades in from a vertical offset and out to another (negative: from above), at scale 1.
  static PresenceSpec FadeSlide(float enter_dy, float exit_dy) {
    PresenceSpec s;
    s.enter.y = enter_dy;
    s.exit.y = exit_dy;
    return s;
  }
};

// Bookkeeping of one presence element, kept by the Ui while it is built or leaving.
struct PresenceEntry {
  PresenceSpec spec;
  // The pose now, moving toward the identity while built and toward the exit pose while leaving.
  AnimatedValue opacity, x, y, scale, blur;
  // The view's own opacity and transform the last time it was built (a replay poses on these).
  float base_opacity = 1;
  float base_blur = 0;
  Transform base_transform;
  uint64_t built_frame = 0;
  bool exiting = false;
};

struct PresenceRequest {
  uint32_t node;
  PresenceSpec spec;
};

}  // namespace zuvi::gui
