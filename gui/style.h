// Style vocabulary of elements: lengths, the flexbox subset, backgrounds, borders, shadows,
// transforms and text properties.
//
// Thread safety: plain values.
#pragma once

#include <cstdint>

#include "gui/color.h"
#include "gui/geometry.h"

namespace zuvi::gui {

// A length in logical pixels, a percentage of the containing box, or auto.
struct Length {
  enum class Unit : uint8_t { kAuto, kPx, kPercent };
  Unit unit = Unit::kAuto;
  float value = 0;

  static constexpr Length Auto() { return Length{}; }
  static constexpr Length Px(float v) { return Length{Unit::kPx, v}; }
  static constexpr Length Percent(float v) { return Length{Unit::kPercent, v}; }
  constexpr Length() = default;
  constexpr Length(Unit u, float v) : unit(u), value(v) {}
  // A plain number is logical pixels.
  constexpr Length(float px) : unit(Unit::kPx), value(px) {}       // NOLINT: reads naturally
  constexpr Length(int px) : unit(Unit::kPx), value(float(px)) {}  // NOLINT
  bool IsAuto() const { return unit == Unit::kAuto; }
};

constexpr Length Pct(float v) { return Length::Percent(v); }

enum class Direction : uint8_t { kRow, kColumn };
// Cross-axis alignment. kAuto on align-self means "the parent's align-items".
enum class Align : uint8_t { kAuto, kStart, kCenter, kEnd, kStretch, kBaseline };
enum class Justify : uint8_t { kStart, kCenter, kEnd, kSpaceBetween, kSpaceAround, kSpaceEvenly };
enum class AlignContent : uint8_t { kStart, kCenter, kEnd, kSpaceBetween, kStretch };

// Layout properties. Width and height are border-box sizes (padding inside). Borders are painted
// inside the box and take no layout space. min sizes default to 0.
struct LayoutStyle {
  Direction direction = Direction::kColumn;
  bool wrap = false;
  Align align_items = Align::kStretch;
  Align align_self = Align::kAuto;
  AlignContent align_content = AlignContent::kStart;
  Justify justify = Justify::kStart;
  bool absolute = false;
  float row_gap = 0;
  float column_gap = 0;
  float grow = 0;
  float shrink = 1;
  Length basis;
  Length width, height;
  Length min_width = Length::Px(0), min_height = Length::Px(0);
  Length max_width, max_height;  // auto = no limit
  Insets padding, margin;
  Length left, top, right, bottom;  // absolute insets
};

// Per-corner radii: top-left, top-right, bottom-right, bottom-left. A radius is clamped to half the
// shorter side when painted, so 999 makes a pill.
struct Corners {
  float tl = 0, tr = 0, br = 0, bl = 0;
  static constexpr Corners All(float r) { return Corners{r, r, r, r}; }
  bool Zero() const { return tl == 0 && tr == 0 && br == 0 && bl == 0; }
  friend bool operator==(const Corners&, const Corners&) = default;
};

struct GradientStop {
  float offset = 0;  // 0..1 along the gradient line
  Color color;
};

// A drop shadow, or an inset shadow painted inside the box.
struct Shadow {
  float x = 0, y = 0;
  float blur = 0;  // blur radius (twice the Gaussian deviation)
  float spread = 0;
  Color color;
  bool inset = false;
};

// How far a drop shadow paints beyond its element's box on each side: the blur fades out within
// three deviations (1.5 times the blur radius), and anti-aliasing may touch one pixel more.
// Nothing for an inset shadow.
inline Insets ShadowReach(const Shadow& s) {
  if (s.inset) return Insets{};
  const float r = s.blur * 1.5f + 1 + s.spread;
  return Insets{r - s.y, r + s.x, r + s.y, r - s.x};
}

// Translation and scale about an origin given as fractions of the element's box (0.5 = centre).
struct Transform {
  float tx = 0, ty = 0;
  float sx = 1, sy = 1;
  float origin_x = 0.5f, origin_y = 0.5f;
  float rotate_deg = 0;  // clockwise; painting only
  bool Identity() const { return tx == 0 && ty == 0 && sx == 1 && sy == 1 && rotate_deg == 0; }
};

struct FocusRing {
  Color color = Color::Rgba(0x3b82f6ff);
  float width = 2;
  float offset = 2;
  float radius = -1;  // negative: the element's own corner radius grown by the offset
};

enum class TextAlign : uint8_t { kStart, kCenter, kEnd };
// How a picture sits in its box: whole inside it, covering it (cropped), stretched to it, or at its
// own size; centred and clipped to the box.
enum class ImageFit : uint8_t { kContain, kCover, kFill, kNone };

enum class FontWeight : uint16_t {
  kThin = 100,
  kLight = 300,
  kRegular = 400,
  kMedium = 500,
  kSemibold = 600,
  kBold = 700,
};

// A span of rich text: its own colour, weight and rounded background.
struct SpanStyle {
  Color color;  // transparent: the element's text colour
  Color background;
  float background_radius = 3;
  uint16_t weight = 0;  // 0: the element's weight
  // In a single line too narrow for its text, the first span so marked shows all the same: the
  // text's beginning gives way to an ellipsis as far as it takes (a search's match in a row).
  bool keep_shown = false;
};

}  // namespace zuvi::gui
