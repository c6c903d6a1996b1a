// The floating stack's pixel cat: a 20 x 14 cell drawing that idles (blinks every 3.4 s, flicks
// its tail every 650 ms) and reacts for about a second to what the stack just did: an item
// collected, an item refused (a duplicate, or a full stack), an item pasted.
//
//   CatAnimator cat;
//   cat.Record("enqueued", now_ms);             // from a snapshot's last event
//   DrawPixelCat(painter, cat.Frame(now_ms, reduce_motion), dark, x, y, 2);
//
// Times are Unix milliseconds of the wall clock.
//
// Thread safety: CatAnimator is a plain value (the window guards it with its lock); the other
// functions are pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/color.h"

namespace zuvi::gui {
class Painter;
}

namespace zuvi::stackui {

// 0 idle, 1 to 3 the beats of the collect reaction, 4 refused, 5 pasted.
using CatMood = uint8_t;
inline constexpr CatMood kCatIdle = 0;
inline constexpr CatMood kCatCollect1 = 1;
inline constexpr CatMood kCatCollect2 = 2;
inline constexpr CatMood kCatCollect3 = 3;
inline constexpr CatMood kCatRefused = 4;
inline constexpr CatMood kCatPasted = 5;

struct CatFrame {
  CatMood Mood = kCatIdle;
  int SubStep = 0;
  bool Blink = false;
  bool TailUp = false;
  bool operator==(const CatFrame&) const = default;
};

// Whether the cat reacts to a snapshot's last event.
bool CatReactsTo(std::string_view event);

class CatAnimator {
 public:
  // Restarts the reaction for event at at_ms; events the cat does not react to change nothing.
  void Record(std::string_view event, int64_t at_ms);
  CatFrame Frame(int64_t now_ms, bool reduce_motion) const;
  // The still frame for reduced motion.
  CatFrame ReducedFrame(int64_t now_ms) const;
  // Whether a reaction is still moving, so the window redraws at its fast rate.
  bool NeedsFastTick(int64_t now_ms, bool reduce_motion) const;

 private:
  std::string active_event_;
  int64_t event_at_ms_ = 0;  // 0: none
};

enum class CatInk : uint8_t {
  kOutline,
  kFur,
  kChest,
  kPink,
  kEyes,
  kBlush,
  kHeart,
  kQuestion,
  kBlue,
};

struct CatCell {
  int col = 0;
  int row = 0;
  CatInk ink = CatInk::kOutline;
  bool operator==(const CatCell&) const = default;
};

// The cells of frame in painting order (a later cell covers an earlier one).
std::vector<CatCell> PixelCatCells(const CatFrame& frame);
// The cat's colours: a dark cat for light backgrounds, a white one for dark.
gui::Color PixelCatColor(CatInk ink, bool dark);
// Paints the cat with its top-left cell at (x, y), each cell a square of cell pixels.
void DrawPixelCat(gui::Painter& p, const CatFrame& frame, bool dark, float x, float y, float cell);

}  // namespace zuvi::stackui
