#include "app/desktop/internal/stackui/pixel_cat.h"

#include <algorithm>

#include "gui/painter.h"

namespace zuvi::stackui {

namespace {

constexpr int64_t kRefusedMs = 850, kRefusedBeatMs = 220;
constexpr int64_t kPastedMs = 420, kPastedBeatMs = 140;
constexpr int64_t kCollect1Ms = 180, kCollect1BeatMs = 60;
constexpr int64_t kCollect2Ms = 540, kCollect2BeatMs = 120;
constexpr int64_t kCollect3Ms = 1050, kCollect3BeatMs = 200;
constexpr int64_t kReducedMs = 700;
// The fast redraws last a little past each reaction, so its last beat is drawn.
constexpr int64_t kRefusedFastMs = 900, kPastedFastMs = 460, kCollectFastMs = 1100;
constexpr int64_t kBlinkCycleMs = 3400, kBlinkFromMs = 3250, kTailFlipMs = 650;

bool Refusal(std::string_view e) { return e == "full" || e == "duplicate_ignored"; }

}  // namespace

bool CatReactsTo(std::string_view e) { return Refusal(e) || e == "pasted" || e == "enqueued"; }

void CatAnimator::Record(std::string_view event, int64_t at_ms) {
  if (!CatReactsTo(event)) return;
  active_event_ = std::string(event);
  event_at_ms_ = at_ms;
}

CatFrame CatAnimator::Frame(int64_t now_ms, bool reduce_motion) const {
  if (reduce_motion) return ReducedFrame(now_ms);
  const int64_t e = now_ms - event_at_ms_;
  if (event_at_ms_ != 0 && e >= 0) {
    if (Refusal(active_event_) && e < kRefusedMs) {
      return {kCatRefused, static_cast<int>((e / kRefusedBeatMs) % 2)};
    }
    if (active_event_ == "pasted" && e < kPastedMs) {
      return {kCatPasted, static_cast<int>((e / kPastedBeatMs) % 2)};
    }
    if (active_event_ == "enqueued") {
      if (e < kCollect1Ms) return {kCatCollect1, static_cast<int>(e / kCollect1BeatMs)};
      if (e < kCollect2Ms) return {kCatCollect2, static_cast<int>((e / kCollect2BeatMs) % 2)};
      if (e < kCollect3Ms) {
        return {kCatCollect3, static_cast<int>((e / kCollect3BeatMs) % 2), false, true};
      }
    }
  }
  // Idle; the remainders of a time before 1970 are taken as positive.
  const int64_t blink = ((now_ms % kBlinkCycleMs) + kBlinkCycleMs) % kBlinkCycleMs;
  const int64_t flips = now_ms >= 0 ? now_ms / kTailFlipMs : -((-now_ms - 1) / kTailFlipMs) - 1;
  return {kCatIdle, 0, blink >= kBlinkFromMs, flips % 2 == 0};
}

CatFrame CatAnimator::ReducedFrame(int64_t now_ms) const {
  const int64_t e = now_ms - event_at_ms_;
  if (event_at_ms_ == 0 || e < 0 || e >= kReducedMs) return {};
  if (Refusal(active_event_)) return {kCatRefused};
  if (active_event_ == "pasted") return {kCatPasted};
  if (active_event_ == "enqueued") return {kCatCollect3};
  return {};
}

bool CatAnimator::NeedsFastTick(int64_t now_ms, bool reduce_motion) const {
  if (reduce_motion || event_at_ms_ == 0) return false;
  const int64_t e = now_ms - event_at_ms_;
  if (e < 0) return false;
  if (Refusal(active_event_)) return e < kRefusedFastMs;
  if (active_event_ == "pasted") return e < kPastedFastMs;
  if (active_event_ == "enqueued") return e < kCollectFastMs;
  return false;
}

std::vector<CatCell> PixelCatCells(const CatFrame& f) {
  std::vector<CatCell> c;
  c.reserve(160);
  auto put = [&c](int col, int row, CatInk ink) { c.push_back({col, row, ink}); };
  auto span = [&put](int row, int from, int to, CatInk ink) {
    for (int col = from; col <= to; ++col) put(col, row, ink);
  };
  const bool refused = f.Mood == kCatRefused;

  // Ears; a refusal flicks the right one outwards.
  put(5, 2, CatInk::kOutline);
  put(6, 3, CatInk::kPink);
  put(5, 3, CatInk::kFur);
  const int right_ear = refused ? 13 : 12;
  put(right_ear, 2, CatInk::kOutline);
  put(right_ear - 1, 3, CatInk::kPink);
  put(right_ear, 3, CatInk::kFur);

  // Head and body.
  span(4, 5, 12, CatInk::kOutline);
  for (int row = 5; row <= 8; ++row) span(row, 4, 13, CatInk::kFur);
  for (int row = 9; row <= 10; ++row) span(row, 5, 12, CatInk::kFur);
  span(11, 6, 11, CatInk::kChest);
  for (int row = 5; row <= 8; ++row) {
    put(3, row, CatInk::kOutline);
    put(14, row, CatInk::kOutline);
  }
  put(4, 9, CatInk::kOutline);
  put(13, 9, CatInk::kOutline);
  put(4, 10, CatInk::kOutline);
  put(13, 10, CatInk::kOutline);

  // Paws: on the first pasted beat the right pair is lifted out of sight behind the outline.
  span(12, 5, 6, CatInk::kChest);
  span(f.Mood == kCatPasted && f.SubStep == 0 ? 13 : 12, 11, 12, CatInk::kChest);
  for (int col : {5, 6, 11, 12}) put(col, 13, CatInk::kOutline);

  // Tail.
  put(14, 10, CatInk::kFur);
  put(15, 9, CatInk::kFur);
  if (f.TailUp) {
    put(16, 8, CatInk::kFur);
    put(16, 7, CatInk::kOutline);
  } else {
    put(16, 9, CatInk::kFur);
    put(17, 9, CatInk::kOutline);
  }

  // Face.
  auto eyes = [&put] {
    put(6, 6, CatInk::kEyes);
    put(11, 6, CatInk::kEyes);
  };
  auto smile = [&put] {
    put(8, 8, CatInk::kPink);
    put(9, 8, CatInk::kPink);
  };
  switch (f.Mood) {
    case kCatCollect1: {
      eyes();
      put(8, 8, CatInk::kPink);
      put(9, 8, CatInk::kPink);
      put(8, 7, CatInk::kOutline);
      put(9, 7, CatInk::kOutline);
      const int x = std::max(3 - f.SubStep, 1);
      put(x, 6, CatInk::kBlue);
      put(x + 1, 6, CatInk::kBlue);
      break;
    }
    case kCatCollect2:
      eyes();
      put(5, 7 + f.SubStep, CatInk::kBlush);
      put(12, 7 + f.SubStep, CatInk::kBlush);
      put(8, 8, CatInk::kOutline);
      put(9, 8, CatInk::kOutline);
      break;
    case kCatCollect3: {
      for (auto [col, row] : {std::pair{5, 6}, {6, 5}, {7, 6}, {10, 6}, {11, 5}, {12, 6}}) {
        put(col, row, CatInk::kEyes);
      }
      put(5, 7, CatInk::kBlush);
      put(12, 7, CatInk::kBlush);
      const int s = f.SubStep == 1 ? 1 : 0;
      put(16, s, CatInk::kHeart);
      put(18, s, CatInk::kHeart);
      span(s + 1, 16, 18, CatInk::kHeart);
      put(17, s + 2, CatInk::kHeart);
      break;
    }
    case kCatRefused:
      eyes();
      put(8, 8, CatInk::kOutline);
      for (auto [col, row] : {std::pair{16, 0}, {17, 0}, {17, 1}, {16, 2}, {16, 4}}) {
        put(col, row, CatInk::kQuestion);
      }
      break;
    case kCatPasted:
      eyes();
      smile();
      break;
    default:
      if (f.Blink) {
        span(6, 5, 7, CatInk::kEyes);
        span(6, 10, 12, CatInk::kEyes);
      } else {
        eyes();
      }
      smile();
      break;
  }
  return c;
}

gui::Color PixelCatColor(CatInk ink, bool dark) {
  struct Pair {
    uint32_t light, dark;
  };
  static constexpr Pair kPalette[] = {
      {0x262A36, 0x14161C},  // outline
      {0x4A5266, 0xEEF0F6},  // fur
      {0xF6F7FB, 0xFFFFFF},  // chest and paws
      {0xF49AAE, 0xF7A8B8},  // pink
      {0xF8FAFC, 0x1E222C},  // eyes
      {0xF48CA4, 0xF998A8},  // blush
      {0xE11D48, 0xFB7185},  // heart
      {0xD97706, 0xFACC15},  // question mark
      {0x2563EB, 0x3898FF},  // blue mark
  };
  const Pair& p = kPalette[static_cast<size_t>(ink)];
  return gui::Color::Rgb(dark ? p.dark : p.light);
}

void DrawPixelCat(gui::Painter& p, const CatFrame& frame, bool dark, float x, float y, float cell) {
  for (const CatCell& c : PixelCatCells(frame)) {
    p.AddRect(
        {x + static_cast<float>(c.col) * cell, y + static_cast<float>(c.row) * cell, cell, cell});
    p.Fill(PixelCatColor(c.ink, dark));
  }
}

}  // namespace zuvi::stackui
