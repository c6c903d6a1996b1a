#include "gui/color.h"

#include <algorithm>
#include <cmath>

namespace zuvi::gui {
namespace {

float ToLinear(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}
float ToSrgb(float c) {
  c = std::clamp(c, 0.0f, 1.0f);
  return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

struct Lab {
  float l, a, b;
};

Lab LinearToOklab(float r, float g, float b) {
  float l = std::cbrt(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
  float m = std::cbrt(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
  float s = std::cbrt(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
  return Lab{0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
             1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
             0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s};
}

void OklabToLinear(Lab c, float& r, float& g, float& b) {
  float l = c.l + 0.3963377774f * c.a + 0.2158037573f * c.b;
  float m = c.l - 0.1055613458f * c.a - 0.0638541728f * c.b;
  float s = c.l - 0.0894841775f * c.a - 1.2914855480f * c.b;
  l = l * l * l;
  m = m * m * m;
  s = s * s * s;
  r = 4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s;
  g = -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s;
  b = -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s;
}

uint8_t ToByte(float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

}  // namespace

Color Color::WithAlpha(float k) const {
  k = std::clamp(k, 0.0f, 1.0f);
  return Color{r, g, b, uint8_t(std::lround(float(a) * k))};
}

double RelativeLuminance(Color c) {
  auto linear = [](uint8_t v) {
    double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double ContrastRatio(Color a, Color b) {
  double la = RelativeLuminance(a), lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Color MixOklab(Color from, Color to, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  if (from == to) return from;
  float a0 = from.a / 255.0f, a1 = to.a / 255.0f;
  Lab c0 = LinearToOklab(ToLinear(from.r / 255.0f), ToLinear(from.g / 255.0f),
                         ToLinear(from.b / 255.0f));
  Lab c1 = LinearToOklab(ToLinear(to.r / 255.0f), ToLinear(to.g / 255.0f), ToLinear(to.b / 255.0f));
  float alpha = a0 + (a1 - a0) * t;
  if (alpha <= 0) return Color{0, 0, 0, 0};
  // Premultiplied: a transparent end contributes no hue.
  Lab mixed{(c0.l * a0 + (c1.l * a1 - c0.l * a0) * t) / alpha,
            (c0.a * a0 + (c1.a * a1 - c0.a * a0) * t) / alpha,
            (c0.b * a0 + (c1.b * a1 - c0.b * a0) * t) / alpha};
  float r, g, b;
  OklabToLinear(mixed, r, g, b);
  return Color{ToByte(ToSrgb(r)), ToByte(ToSrgb(g)), ToByte(ToSrgb(b)), ToByte(alpha)};
}

}  // namespace zuvi::gui
