#include <algorithm>
#include <cmath>

#include "app/desktop/internal/cue/pill.h"
#include "app/desktop/internal/cue/receive.h"
#include "base/text.h"

namespace zuvi::cue {

namespace {

// The sum over the characters of text: wide (above U+007F) ones count `wide`, the others `narrow`.
int Weight(std::string_view text, int wide, int narrow) {
  int sum = 0;
  for (auto [r, off, size] : base::Runes(text)) sum += r > 0x7F ? wide : narrow;
  return sum;
}

}  // namespace

int EstimateActionPillWidth(const std::optional<api::CueSlot>& slot, std::string_view shortcut) {
  if (!slot || slot->actions.empty()) return 180;
  int width = 68;
  const std::string badge = FormatShortcutBadge(shortcut);
  const size_t shown = std::min<size_t>(slot->actions.size(), 3);
  for (size_t i = 0; i < shown; ++i) {
    width += Weight(slot->actions[i].title, 14, 8);
    if (i == 0) {
      width += badge.empty() ? 44 : 66 + 7 * static_cast<int>(badge.size());
    } else {
      width += i == 1 ? 57 : 46;
    }
  }
  return std::clamp(width, 180, 640);
}

int EstimateReceivePillWidth(std::string_view language, const std::optional<ReceiveSnapshot>& s) {
  if (!s) return 280;
  const int top = Weight(FormatReceiveTitle(language, s), 13, 8) +
                  Weight(FormatReceiveBadgeText(language, s), 12, 7) + 12;
  const int bottom = Weight(FormatReceiveBytesText(language, s), 11, 7) + 104;
  return std::min(std::max(std::max(top, bottom), 196) + 107, 640);
}

int EstimatePillWidth(const PillState& state) {
  if (state.HasAction() && state.prev_recv && state.morph_t < 1) {
    return std::max(EstimateReceivePillWidth(state.language, state.prev_recv),
                    EstimateActionPillWidth(state.slot, state.shortcut));
  }
  if (state.HasAction()) return EstimateActionPillWidth(state.slot, state.shortcut);
  if (state.receive) return EstimateReceivePillWidth(state.language, state.receive);
  return 180;
}

std::string FormatShortcutBadge(std::string_view shortcut) {
  const std::string_view trimmed = base::TrimSpace(shortcut);
  if (base::AsciiLower(trimmed) == "space") return "Space";
  return std::string(trimmed);
}

gui::Color WithAlphaMul(gui::Color c, float k) {
  k = std::clamp(k, 0.0f, 1.0f);
  c.a = static_cast<uint8_t>(std::lround(static_cast<float>(c.a) * k));
  return c;
}

float Ease(float x) { return 1.0f - std::pow(1.0f - x, 4.0f); }

void DrawCountdownRing(gui::Painter& p, gui::Size size, float progress, gui::Color track,
                       gui::Color arc) {
  float r = std::min(size.w, size.h) / 2 - 2;
  if (!(r > 0 && r < 13)) r = 13;
  const float cx = size.w / 2, cy = size.h / 2;
  const float k = 0.5522848f * r;
  // Clockwise on screen from 12 o'clock, so a trimmed arc shrinks toward the top.
  auto circle = [&] {
    p.MoveTo(cx, cy - r);
    p.CurveTo(cx + k, cy - r, cx + r, cy - k, cx + r, cy);
    p.CurveTo(cx + r, cy + k, cx + k, cy + r, cx, cy + r);
    p.CurveTo(cx - k, cy + r, cx - r, cy + k, cx - r, cy);
    p.CurveTo(cx - r, cy - k, cx - k, cy - r, cx, cy - r);
    p.Close();
  };
  circle();
  p.Stroke({.width = 1.75f, .color = track});
  if (progress <= 0.001f) return;
  progress = std::min(progress, 1.0f);
  circle();
  if (progress >= 0.999f) {
    p.Stroke({.width = 1.75f, .color = arc});
    return;
  }
  const float length = 2 * static_cast<float>(M_PI) * r;
  const float dashes[2] = {progress * length, length * 2};
  p.Stroke({.width = 1.75f, .color = arc, .dashes = dashes});
}

}  // namespace zuvi::cue
