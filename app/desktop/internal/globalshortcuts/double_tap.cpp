#include "app/desktop/internal/globalshortcuts/double_tap.h"

namespace zuvi::globalshortcuts {

DoubleTap::DoubleTap(std::span<const unsigned> modifier, std::span<const unsigned> down)
    : modifier_(modifier.begin(), modifier.end()) {
  for (unsigned code : down) {
    if (modifier_.count(code)) {
      ignored_.insert(code);
    } else {
      others_.insert(code);
    }
  }
}

bool DoubleTap::Key(unsigned code, bool press, int64_t now_ms) {
  if (!modifier_.count(code)) {
    // Any other key between or during the taps.
    if (press) {
      others_.insert(code);
    } else {
      others_.erase(code);
    }
    last_tap_.reset();
    if (!held_.empty()) tainted_ = true;
    return false;
  }
  if (press) {
    if (held_.count(code) || ignored_.count(code)) return false;  // auto-repeat
    if (held_.empty()) tainted_ = !others_.empty() || !ignored_.empty();
    held_.insert(code);
    return false;
  }
  if (ignored_.erase(code)) {
    if (!held_.empty()) tainted_ = true;
    return false;
  }
  if (!held_.erase(code) || !held_.empty()) return false;
  if (tainted_ || !others_.empty()) return false;
  if (!last_tap_ || now_ms - *last_tap_ > kDoubleTapWindowMs) {
    last_tap_ = now_ms;
    return false;
  }
  last_tap_.reset();
  return true;
}

}  // namespace zuvi::globalshortcuts
