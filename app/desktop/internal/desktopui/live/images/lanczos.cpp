#include "app/desktop/internal/desktopui/live/images/lanczos.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace zuvi::desktopui::images {
namespace {

constexpr double kLobes = 3.0;

double Sinc(double x) {
  if (x == 0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double Lanczos(double x) {
  if (x <= -kLobes || x >= kLobes) return 0.0;
  return Sinc(x) * Sinc(x / kLobes);
}

// The weights of one output coordinate: the source range [first, first + weights.size()).
struct Tap {
  int first = 0;
  std::vector<float> weights;
};

// Taps mapping src_len samples onto dst_len, normalised so each output's weights sum to 1.
std::vector<Tap> Taps(int src_len, int dst_len) {
  const double scale = double(src_len) / double(dst_len);
  // Reducing widens the kernel so every source sample contributes; enlarging keeps it at 1.
  const double stretch = std::max(1.0, scale);
  const double support = kLobes * stretch;
  std::vector<Tap> taps(static_cast<size_t>(dst_len));
  for (int i = 0; i < dst_len; ++i) {
    const double centre = (i + 0.5) * scale;
    const int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
    const int hi = std::min(src_len - 1, static_cast<int>(std::ceil(centre + support)));
    Tap& tap = taps[static_cast<size_t>(i)];
    tap.first = lo;
    double sum = 0;
    for (int s = lo; s <= hi; ++s) {
      const double w = Lanczos((s + 0.5 - centre) / stretch);
      tap.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    if (sum != 0) {
      for (float& w : tap.weights) w = static_cast<float>(w / sum);
    }
  }
  return taps;
}

uint8_t ToByte(float v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

imagepreview::Image ResizeLanczos3(const imagepreview::Image& src, imagepreview::Size size) {
  const int dw = std::max(1, size.width), dh = std::max(1, size.height);
  const int sw = src.width, sh = src.height;
  const std::vector<Tap> xs = Taps(sw, dw);
  const std::vector<Tap> ys = Taps(sh, dh);

  // Premultiplied source in floats, then the horizontal pass into dw x sh.
  std::vector<float> rows(size_t(dw) * size_t(sh) * 4);
  std::vector<float> line(size_t(sw) * 4);
  for (int y = 0; y < sh; ++y) {
    for (int x = 0; x < sw; ++x) {
      const uint8_t* p = src.Pixel(x, y);
      const float a = p[3] / 255.f;
      float* q = &line[size_t(x) * 4];
      q[0] = p[0] * a;
      q[1] = p[1] * a;
      q[2] = p[2] * a;
      q[3] = p[3];
    }
    float* out = &rows[size_t(y) * size_t(dw) * 4];
    for (int x = 0; x < dw; ++x) {
      const Tap& tap = xs[size_t(x)];
      float acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < tap.weights.size(); ++k) {
        const float* q = &line[(size_t(tap.first) + k) * 4];
        const float w = tap.weights[k];
        for (int c = 0; c < 4; ++c) acc[c] += q[c] * w;
      }
      std::copy(acc, acc + 4, out + size_t(x) * 4);
    }
  }

  imagepreview::Image dst;
  dst.width = dw;
  dst.height = dh;
  dst.rgba.resize(size_t(dw) * size_t(dh) * 4);
  for (int y = 0; y < dh; ++y) {
    const Tap& tap = ys[size_t(y)];
    for (int x = 0; x < dw; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < tap.weights.size(); ++k) {
        const float* q = &rows[((size_t(tap.first) + k) * size_t(dw) + size_t(x)) * 4];
        const float w = tap.weights[k];
        for (int c = 0; c < 4; ++c) acc[c] += q[c] * w;
      }
      uint8_t* p = dst.Pixel(x, y);
      const float alpha = std::clamp(acc[3], 0.f, 255.f);
      p[3] = ToByte(alpha);
      if (p[3] == 0) {
        p[0] = p[1] = p[2] = 0;
        continue;
      }
      const float unmul = 255.f / alpha;
      for (int c = 0; c < 3; ++c) p[c] = ToByte(acc[c] * unmul);
    }
  }
  return dst;
}

imagepreview::Image FitLanczos3(imagepreview::Image src, int edge) {
  const imagepreview::Size size = imagepreview::PreviewSize(src.width, src.height, edge);
  if (size.width == src.width && size.height == src.height) return src;
  return ResizeLanczos3(src, size);
}

}  // namespace zuvi::desktopui::images
