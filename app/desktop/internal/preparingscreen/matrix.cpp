#include "app/desktop/internal/preparingscreen/matrix.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zuvi::preparingscreen {

namespace {

constexpr std::array<std::string_view, 11> kCat = {
    "..11.......11..", "..111.....111..", "..1111...1111..", "..11H11111H11..",
    "..11111111111..", ".1111111111111.", "..111E111E111..", "11111E111E11111",
    "..1111MMM1111..", ".111111M111111.", "...111111111...",
};

// "zuvi": two-cell strokes, two empty columns between letters, the "v" is the accent letter.
constexpr std::array<std::string_view, 10> kWord = {
    "........................WW",  //
    "........................WW",  //
    "..........................",  //
    "WWWWWW..WW..WW..II..II..WW",  //
    "WWWWWW..WW..WW..II..II..WW",  //
    "...WW...WW..WW..II..II..WW",  //
    "..WW....WW..WW..II..II..WW",  //
    ".WW.....WW..WW...IIII...WW",  //
    "WWWWWW..WWWWWW...IIII...WW",  //
    "WWWWWW...WWWWW....II....WW",  //
};

gui::Color ColorOf(RGB3 c, double alpha) { return gui::Color{c.r, c.g, c.b, AlphaByte(alpha)}; }

void Square(gui::Painter& p, float cx, float cy, float side, gui::Color c) {
  p.AddRect(gui::Rect{cx - side / 2, cy - side / 2, side, side});
  p.Fill(c);
}

int RoundAway(double v) { return static_cast<int>(std::round(v)); }

double Wave(double d, double t, double k) {
  return std::max(
      0.0, 0.65 * std::sin(0.36 * d - k * t) + 0.35 * std::sin(0.17 * d - 0.55 * k * t + 1.2));
}

double RippleAt(const MatrixFrame& f, const Grid& g, int col, int row) {
  if (f.reduced || f.failed) return 0;
  const double d = std::hypot(col - g.centerCol, row - g.anchorRow);
  const double w = Wave(d, f.t, f.slow ? 2.2 : 3.8);
  return w * w;
}

void Put(Cells& cells, const Grid& g, int col, int row, PixelCell c) {
  if (col < 0 || row < 0 || col >= g.cols || row >= g.rows) return;
  cells[row * 1000 + col] = c;
}

PixelCell CatCell(const MatrixFrame& f, const PixelPalette& p, char cell, int bitmap_row,
                  double w) {
  const bool blink = !f.reduced && !f.failed && std::fmod(f.t, 3.6) > 3.44;
  const RGB3 cat = f.failed ? p.base : p.catA;
  const RGB3 tint = f.slow ? p.warn : p.cyan;
  if (cell == 'E' && bitmap_row == 6 && blink) return {cat, 0.94f, 1.92f};
  if (cell == 'E' && f.failed) {
    return {p.errCol, f.reduced ? 1.0f : static_cast<float>(0.65 + 0.35 * std::sin(5 * f.t)),
            1.92f};
  }
  if (cell == 'E' || cell == 'H' || cell == 'M') return {p.cutout, 0.96f, 1.65f};
  if (f.failed) return {cat, 0.52f, 1.88f};
  return {MixRGB3(cat, tint, 0.85 * w), static_cast<float>(std::min(1.0, 0.82 + 0.18 * w)),
          static_cast<float>(1.88 + 0.28 * w)};
}

PixelCell WordCell(const MatrixFrame& f, const PixelPalette& p, char cell, double w) {
  const RGB3 accent = f.failed ? p.errCol : f.slow ? p.warn : p.accent;
  const RGB3 letter = f.failed ? p.base : p.catA;
  const RGB3 tint = f.slow ? p.warn : p.cyan;
  if (cell == 'I') {
    const float a =
        f.reduced ? 1.0f : static_cast<float>(0.72 + 0.28 * std::sin(f.t * (f.slow ? 2.8 : 5.2)));
    return {accent, a, static_cast<float>(2.05 + 0.18 * w)};
  }
  if (f.failed) return {letter, 0.55f, 1.88f};
  return {MixRGB3(letter, tint, 0.85 * w), static_cast<float>(std::min(1.0, 0.82 + 0.18 * w)),
          static_cast<float>(1.88 + 0.28 * w)};
}

template <typename Rows, typename CellFn>
void StampBitmap(Cells& cells, const MatrixFrame& f, const Grid& g, const Rows& rows, int left,
                 int top, CellFn cell_fn) {
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) {
      const char ch = rows[r][c];
      if (ch == '.') continue;
      const int col = left + static_cast<int>(c), row = top + static_cast<int>(r);
      Put(cells, g, col, row, cell_fn(ch, static_cast<int>(r), RippleAt(f, g, col, row)));
    }
  }
}

void StampArrow(Cells& cells, const MatrixFrame& f, const Grid& g, const PixelPalette& p) {
  if (f.button.w <= 0 || f.button.h <= 0) return;
  const int bx = RoundAway((f.button.x - g.ox) / kPitch);
  const int by = RoundAway((f.button.y - g.oy) / kPitch);
  const int bob = !f.reduced && std::sin(4.6 * f.t) > 0.25 ? 1 : 0;
  const int tx = std::min(bx + bob - 2, g.cols - 2), ty = std::min(by + bob - 1, g.rows - 2);
  const double m = f.reduced ? 0 : std::fmod(10 * f.t, 14.0);
  for (int k : {6, 10}) {
    const int cx = bx - k, cy = by - k;
    const double a = f.reduced ? 0.42 : std::max(0.22, 0.85 - 0.16 * std::abs(12 - k - m));
    const float s = static_cast<float>(1.45 + 0.45 * a);
    Put(cells, g, cx - 2, cy - 1, {p.errCol, static_cast<float>(a), s});
    Put(cells, g, cx - 3, cy - 1, {p.errCol, static_cast<float>(0.85 * a), 0.92f * s});
    Put(cells, g, cx - 2, cy - 2, {p.errCol, static_cast<float>(0.85 * a), 0.92f * s});
  }
  for (int i = 1; i <= 5; ++i) {
    const double a = f.reduced ? 0.8 : std::max(0.42, 1 - 0.14 * std::abs(10 - i - m));
    Put(cells, g, tx - i, ty - i,
        {p.errCol, static_cast<float>(a), static_cast<float>(1.78 + 0.2 * a)});
  }
  const float head = f.reduced ? 0.96f : static_cast<float>(0.82 + 0.18 * std::sin(6.5 * f.t));
  constexpr std::array<std::pair<int, int>, 8> kHead = {
      {{0, 0}, {-1, 0}, {-2, 0}, {-3, 0}, {0, -1}, {0, -2}, {0, -3}, {-1, -1}}};
  for (auto [dx, dy] : kHead) Put(cells, g, tx + dx, ty + dy, {p.errCol, head, 2.02f});
}

}  // namespace

std::span<const std::string_view> CatHeadRows() { return kCat; }
std::span<const std::string_view> WordmarkRows() { return kWord; }

uint8_t AlphaByte(double a) {
  if (a <= 0) return 0;
  if (a >= 1) return 255;
  return static_cast<uint8_t>(0.5 + 255 * a);
}

RGB3 MixRGB3(RGB3 a, RGB3 b, double f) {
  if (f <= 0) return a;
  if (f >= 1) return b;
  auto mix = [f](uint8_t x, uint8_t y) {
    return static_cast<uint8_t>(std::round(x + (double(y) - double(x)) * f));
  };
  return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

double PixelHash2(double a, double b) {
  const double x = std::sin(127.1 * a + 311.7 * b) * 43758.5453;
  return x - std::floor(x);
}

Grid GridOf(float width, float height) {
  Grid g;
  g.cols = static_cast<int>(std::ceil(width / kPitch));
  g.rows = static_cast<int>(std::ceil(height / kPitch));
  g.ox = (width - float(g.cols - 1) * kPitch) / 2;
  g.oy = (height - float(g.rows - 1) * kPitch) / 2;
  g.centerCol = g.cols / 2;
  g.anchorRow = static_cast<int>(std::floor((height / 2 - 64) / kPitch));
  return g;
}

Cells StampCells(const MatrixFrame& f, const Grid& g, const PixelPalette& p) {
  Cells cells;
  cells.reserve(512);
  const int catW = static_cast<int>(kCat[0].size()), catH = static_cast<int>(kCat.size());
  const int wordW = static_cast<int>(kWord[0].size()), wordH = static_cast<int>(kWord.size());
  const int left = g.centerCol - (catW + wordW + 3) / 2;
  const int maxH = std::max(catH, wordH);
  const int top = g.anchorRow - maxH / 2;
  StampBitmap(cells, f, g, kCat, left, top + (maxH - catH) / 2,
              [&](char ch, int r, double w) { return CatCell(f, p, ch, r, w); });
  StampBitmap(cells, f, g, kWord, left + catW + 3, top + (maxH - wordH) / 2,
              [&](char ch, int, double w) { return WordCell(f, p, ch, w); });
  if (f.failed) StampArrow(cells, f, g, p);
  return cells;
}

Energy BackgroundDotEnergy(const MatrixFrame& f, int col, int row, int rows, double d,
                           int max_dim) {
  Energy e;
  if (f.failed) {
    const double r = f.reduced ? 0 : 0.14 * std::max(0.0, std::sin(1.4 * f.t - 0.35 * d));
    e.energy = 0.22 * std::exp(-(d - 16) * (d - 16) / 18) + 0.18 * r;
  } else {
    const double k = f.slow ? 2.2 : 3.8;
    const double wave = Wave(d, f.t, k);
    const double falloff = std::max(0.16, 1 - d / (0.72 * max_dim));
    const double twinkle =
        PixelHash2(col, row) > 0.94 ? 0.22 + 0.22 * std::sin(3 * f.t + col + row) : 0;
    e.energy = twinkle + 0.68 * wave * wave * falloff;
    e.sparkle = 0.4 * std::max(0.0, std::sin(0.26 * d - 2 * f.t));
  }
  if (f.pulse > 0) {
    const double band = row - (1 - f.pulse) * rows;
    const double g = std::exp(-band * band / 10);
    e.energy = std::min(1.0, e.energy + 0.75 * g);
    e.sparkle = std::max(e.sparkle, g);
  }
  return e;
}

void DrawMatrix(gui::Painter& painter, const MatrixFrame& f, const PixelPalette& p) {
  if (f.width <= 0 || f.height <= 0) return;
  painter.AddRect(gui::Rect{0, 0, f.width, f.height});
  painter.Fill(ColorOf(p.bg, 1));
  const Grid g = GridOf(f.width, f.height);
  if (g.cols < 1 || g.rows < 1) return;
  const RGB3 dot = f.failed ? p.errCol : f.slow ? p.warn : p.accent;
  const Cells cells = StampCells(f, g, p);
  const int max_dim = std::max(g.cols, g.rows);
  for (int i = 0; i < g.rows; ++i) {
    for (int j = 0; j < g.cols; ++j) {
      const float cx = g.ox + kPitch * float(j), cy = g.oy + kPitch * float(i);
      if (auto it = cells.find(i * 1000 + j); it != cells.end()) {
        const PixelCell& c = it->second;
        Square(painter, cx, cy, std::min(11.0f, c.scale * kDotSize),
               ColorOf(c.rgb, std::clamp(c.alpha, 0.0f, 1.0f)));
        continue;
      }
      const double d = std::hypot(j - g.centerCol, i - g.anchorRow);
      Energy e = BackgroundDotEnergy(f, j, i, g.rows, d, max_dim);
      if (f.pointer_inside) {
        const double pd = std::hypot(f.pointer_x - cx, f.pointer_y - cy);
        if (pd < 96) e.energy = std::min(1.0, e.energy + 0.55 * std::pow(1 - pd / 96, 2));
      }
      if (e.energy > 0.14) {
        const RGB3 c = e.sparkle > 0.35 && !f.slow && !f.failed ? p.cyan : dot;
        const double a = std::clamp(std::min(0.84, p.waveScale * e.energy + p.baseAlpha), 0.0, 1.0);
        Square(painter, cx, cy, kDotSize * static_cast<float>(1 + 0.65 * e.energy), ColorOf(c, a));
      } else {
        Square(painter, cx, cy, kDotSize,
               ColorOf(p.base, std::clamp(0.18 * e.energy + p.baseAlpha, 0.0, 1.0)));
      }
    }
  }
}

void DrawProgressBar(gui::Painter& painter, bool slow, gui::Rect r, float progress,
                     const PixelPalette& p) {
  if (r.w <= 0 || r.h <= 0) return;
  painter.AddRoundedRect(r, gui::Corners::All(6));
  painter.Fill(p.trackBg);
  // The outline keeps its width 6 and radius 1.
  painter.AddRoundedRect(r, gui::Corners::All(1));
  painter.Stroke(gui::StrokeStyle{.width = 6, .color = p.trackBdr});
  if (r.w - 8 <= 0 || r.h - 8 <= 0) return;
  const int n = FilledCells(progress);
  const float c = (r.w - 8 - 57) / 20;
  if (c <= 0) return;
  for (int i = 0; i < 20; ++i) {
    gui::Color col = p.cellOff;
    if (i < n - 1) col = ColorOf(slow ? p.warn : p.accent, 1);
    if (i == n - 1) col = ColorOf(slow ? p.warnHead : p.cellHead, 1);
    painter.AddRoundedRect(gui::Rect{r.x + 4 + float(i) * (c + 3), r.y + 4, c, r.h - 8},
                           gui::Corners::All(1));
    painter.Fill(col);
  }
}

}  // namespace zuvi::preparingscreen
