#include "app/desktop/internal/desktopkit/scroll_indicator.h"

namespace zuvi::desktopkit {
namespace {

struct ScrollIndicatorState {
  float x = 0, y = 0;  // the offsets when the state last changed
  int64_t until = 0;   // the bar shows until this frame time
};

}  // namespace

gui::El Scroll(const Kit&, gui::Ui& ui, gui::Key key) {
  gui::El el = ui.Scroll(key);
  ScrollingIndicator(ui, el);
  return el;
}

gui::El& ScrollingIndicator(gui::Ui& ui, gui::El& scroll) {
  auto& s = scroll.State<ScrollIndicatorState>("desktopkit.scroll-indicator");
  const gui::Point at = scroll.ScrollOffset();
  const int64_t now = ui.FrameTime();
  // A NaN on either side counts as a change.
  if (!(at.x == s.x) || !(at.y == s.y)) {
    s.x = at.x;
    s.y = at.y;
    s.until = now + kScrollIndicatorMs;
  }
  const bool visible = now < s.until;
  scroll.ScrollbarShown(visible);
  if (visible) ui.RequestFrameAfter(s.until - now);
  return scroll;
}

}  // namespace zuvi::desktopkit
