#include "gui/alpha_outline.h"

#include <algorithm>
#include <cstring>

namespace zuvi::gui {
namespace {

// Half opaque or more: inside the outline.
constexpr uint32_t kKeptAlpha = 128;

uint32_t Unpremultiply(uint32_t p) {
  const uint32_t a = p >> 24;
  if (a == 255 || a == 0) return p | 0xff000000u;
  auto channel = [&](int shift) {
    const uint32_t c = (p >> shift) & 0xff;
    return std::min<uint32_t>(255, (c * 255 + a / 2) / a) << shift;
  };
  return 0xff000000u | channel(16) | channel(8) | channel(0);
}

}  // namespace

bool AlphaOutline::Update(uint8_t* data, int stride, int w, int h, int y0, int y1, bool flatten) {
  bool changed = false;
  if (w != w_ || h != h_) {
    w_ = w;
    h_ = h;
    rows_.assign(static_cast<size_t>(std::max(h, 0)), Runs{});
    y0 = 0;
    y1 = h;
    changed = true;
  }
  y0 = std::clamp(y0, 0, h_);
  y1 = std::clamp(y1, y0, h_);
  Runs runs;
  for (int y = y0; y < y1; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    runs.clear();
    int start = -1;
    for (int x = 0; x < w_; ++x) {
      const bool kept = (row[x] >> 24) >= kKeptAlpha;
      if (kept && flatten) row[x] = Unpremultiply(row[x]);
      if (kept && start < 0) start = x;
      if (!kept && start >= 0) {
        runs.emplace_back(start, x);
        start = -1;
      }
    }
    if (start >= 0) runs.emplace_back(start, w_);
    Runs& was = rows_[static_cast<size_t>(y)];
    if (was != runs) {
      was = runs;
      changed = true;
    }
  }
  return changed;
}

std::vector<RegionRect> AlphaOutline::Rects() const {
  std::vector<RegionRect> out;
  int y = 0;
  while (y < h_) {
    const Runs& runs = rows_[static_cast<size_t>(y)];
    int end = y + 1;
    while (end < h_ && rows_[static_cast<size_t>(end)] == runs) ++end;
    for (const auto& [x0, x1] : runs) out.push_back(RegionRect{x0, y, x1 - x0, end - y});
    y = end;
  }
  return out;
}

void AlphaOutline::Reset() {
  w_ = h_ = 0;
  rows_.clear();
}

}  // namespace zuvi::gui
