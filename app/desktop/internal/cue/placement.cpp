#include "app/desktop/internal/cue/placement.h"

#include <algorithm>
#include <cmath>

namespace zuvi::cue {

namespace {

bool Usable(const std::optional<Area>& a) { return a && a->w >= 1 && a->h >= 1; }

int Whole(float v) { return static_cast<int>(std::ceil(v)); }

}  // namespace

gui::ScreenPoint BottomCentre(std::optional<Area> work_area, std::optional<Area> bounds,
                              int window_w) {
  Area area;
  if (Usable(work_area)) {
    area = *work_area;
  } else if (Usable(bounds)) {
    area = *bounds;
  } else {
    return gui::ScreenPoint{0, 0};
  }
  return gui::ScreenPoint{area.x + (area.w - window_w) / 2,
                          std::max(area.y + area.h - 106, area.y + 8)};
}

WindowSize CueWindowSize(int pill_w, const gui::Insets& stage) {
  return WindowSize{pill_w + Whole(stage.left) + Whole(stage.right),
                    Whole(stage.top) + 44 + Whole(stage.bottom)};
}

gui::ScreenPoint CueWindowOrigin(std::optional<Area> work_area, std::optional<Area> bounds,
                                 int pill_w, const gui::Insets& stage) {
  const gui::ScreenPoint frame = BottomCentre(work_area, bounds, pill_w + 64);
  return gui::ScreenPoint{frame.x + 32 - Whole(stage.left), frame.y + 14 - Whole(stage.top)};
}

std::vector<gui::RegionRect> PillInputRegion(float x, float y, float w, float h) {
  std::vector<gui::RegionRect> rects;
  rects.reserve(44);
  const float r = std::min(w, h) / 2;
  const int end = static_cast<int>(std::floor(y + h));
  for (int i = static_cast<int>(std::ceil(y)); i < end; ++i) {
    const float d =
        std::min(static_cast<float>(i) + 0.5f - y, y + h - static_cast<float>(i) - 0.5f);
    const float e = r > d ? r - std::sqrt(r * r - (r - d) * (r - d)) : 0;
    const int left = static_cast<int>(std::ceil(x + e));
    const int right = static_cast<int>(std::floor(x + w - e));
    if (right - left <= 0) continue;
    if (!rects.empty()) {
      gui::RegionRect& last = rects.back();
      if (last.x == left && last.w == right - left && last.y + last.h == i) {
        ++last.h;
        continue;
      }
    }
    rects.push_back({left, i, right - left, 1});
  }
  return rects;
}

}  // namespace zuvi::cue
