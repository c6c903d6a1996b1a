// The modifier double tap as a state machine over key events: two taps of the modifier alone, the
// second released at most kDoubleTapWindowMs after the first, with no other key pressed or released
// during or between them. A tap is a press and release of the modifier's keys (left and right count
// as one modifier). A modifier already down when watching starts does not count, and another key
// already down taints every tap until it is released.
//
//   DoubleTap tap(ctrl_codes, keys_down_now);
//   if (tap.Key(code, press, now_ms)) { ... }  // a double tap completed
//
// A third tap starts a new pair. Times are milliseconds on any monotonic clock.
//
// Thread safety: none; one thread feeds it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>

namespace zuvi::globalshortcuts {

// Releases of two taps at most this far apart make a double tap.
inline constexpr int64_t kDoubleTapWindowMs = 400;

class DoubleTap {
 public:
  // modifier: the keycodes of the modifier's keys; down: the keys down when watching starts.
  DoubleTap(std::span<const unsigned> modifier, std::span<const unsigned> down);
  // One key event; true when it completes a double tap.
  bool Key(unsigned code, bool press, int64_t now_ms);

 private:
  std::set<unsigned> modifier_;
  std::set<unsigned> held_;     // the modifier's keys down in the current tap
  std::set<unsigned> ignored_;  // the modifier's keys down since before the start
  std::set<unsigned> others_;   // other keys down
  bool tainted_ = false;        // the current tap saw another key
  std::optional<int64_t> last_tap_;
};

}  // namespace zuvi::globalshortcuts
