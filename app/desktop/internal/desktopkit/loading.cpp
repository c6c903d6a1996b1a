#include "app/desktop/internal/desktopkit/loading.h"

#include <array>

#include "app/desktop/internal/desktopkit/easing.h"
#include "app/desktop/vadorir/color_theme.h"

namespace zuvi::desktopkit {
namespace {

// 1 - (1 - t)^3.
constexpr gui::CubicBezier kSweep{0.4f, 0, 0.2f, 1};

// Progress through a repeating period of the frame clock, 0 to 1.
float Phase(const gui::Ui& ui, int64_t period_ms) {
  int64_t t = ui.FrameTime() % period_ms;
  if (t < 0) t += period_ms;
  return float(t) / float(period_ms);
}

}  // namespace

void TopHairlineProgress(const Kit& kit, gui::Ui& ui, bool busy) {
  gui::El strip = ui.Box("desktopkit.hairline");
  strip.Absolute(0, {}, 0, 0).Height(2).Clip().ZIndex(10).PassThrough().AccessibilityHidden();
  float v = ui.Animate(strip, "hairline-a", busy ? 1.0f : 0.0f,
                       gui::Motion::Tween(160, kEaseOutCubic).NonMotion());
  if (v <= 0.01f) return;
  gui::Color accent = kit.Color("accent-500");
  std::optional<gui::Rect> box = strip.Bounds();
  if (!box || box->w <= 0 || box->h <= 0) {
    ui.RequestFrame();  // laid out for the first time this frame
    return;
  }
  if (ui.ReducedMotion()) {
    strip.Background(vadorir::AlphaScaled(accent, 0.55f * v)).Radius(1);
    return;
  }
  const float w = box->w;
  const float s = 0.42f * w;
  const float left = -s + (w + s) * kSweep.Eval(Phase(ui, 1050));
  gui::Color lit = vadorir::AlphaScaled(accent, 0.92f * v);
  std::array<gui::GradientStop, 4> stops = {gui::GradientStop{0, accent.WithAlpha(0)},
                                            gui::GradientStop{0.45f, lit},
                                            gui::GradientStop{0.65f, lit},
                                            gui::GradientStop{1, accent.WithAlpha(0)}};
  strip.Children([&] {
    ui.Box("segment").Absolute(left, 0).Size(s, 2).Radius(1).Gradient(stops, 90);
  });
  ui.RequestAnimationFrame();
}

gui::El ShimmerBox(const Kit& kit, gui::Ui& ui, float radius, gui::Key key) {
  gui::Color base = kit.Dark ? gui::Color::Rgba(0xFFFFFF0E) : kit.Color("background-tertiary-default");
  gui::Color sheen = kit.Dark ? gui::Color::Rgba(0xFFFFFF1D)
                              : vadorir::AlphaScaled(kit.Color("background-primary-default"), 0.72f);
  gui::El box = ui.Box(key.empty() ? gui::Key("desktopkit.shimmer") : key);
  box.Radius(radius).Clip().Background(base).AccessibilityHidden();
  std::optional<gui::Rect> b = box.Bounds();
  if (ui.ReducedMotion()) return box;
  if (!b || b->w <= 0 || b->h <= 0) {
    ui.RequestFrame();
    return box;
  }
  const float band = 0.65f * b->w;
  const float left = -band + (b->w + band) * Phase(ui, 1350);
  std::array<gui::GradientStop, 3> stops = {gui::GradientStop{0, sheen.WithAlpha(0)},
                                            gui::GradientStop{0.5f, sheen},
                                            gui::GradientStop{1, sheen.WithAlpha(0)}};
  box.Children([&] {
    ui.Box("sheen").Absolute(left, 0).Width(band).Height(gui::Pct(100)).Gradient(stops, 90);
  });
  ui.RequestAnimationFrame();
  return box;
}

}  // namespace zuvi::desktopkit
