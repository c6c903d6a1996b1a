// The preparing screen's dot matrix: the stamped lockup and failure arrow, and the background
// dots' closed-form energy. Split from the view so that the cells can be checked directly.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>

#include "app/desktop/internal/preparingscreen/preparingscreen.h"
#include "gui/painter.h"

namespace zuvi::preparingscreen {

inline constexpr float kPitch = 13;
inline constexpr float kDotSize = 13 * 0.28f;

// 11 rows of 15: "1" body, "H" highlight, "E" eye, "M" mouth.
std::span<const std::string_view> CatHeadRows();
// 10 rows: "W" a letter cell, "I" a cell of the accent (third) letter.
std::span<const std::string_view> WordmarkRows();

struct PixelCell {
  RGB3 rgb;
  float alpha = 0;
  float scale = 0;
};

// What one paint of the matrix needs, in the root's own coordinates.
struct MatrixFrame {
  float width = 0, height = 0;
  double t = 0;  // seconds since the origin; 0 under reduced motion
  bool reduced = false;
  bool slow = false;
  bool failed = false;
  double pulse = 0;  // export pulse, 1 → 0
  gui::Rect button;  // the export button, root coordinates; empty: not painted yet
  bool pointer_inside = false;
  float pointer_x = 0, pointer_y = 0;
};

struct Grid {
  int cols = 0, rows = 0;
  float ox = 0, oy = 0;
  int centerCol = 0, anchorRow = 0;
};
Grid GridOf(float width, float height);

// The stamped cells keyed by row × 1000 + column.
using Cells = std::unordered_map<int, PixelCell>;
Cells StampCells(const MatrixFrame& f, const Grid& g, const PixelPalette& p);

// Background energy and sparkle of a dot that is not stamped.
struct Energy {
  double energy = 0, sparkle = 0;
};
Energy BackgroundDotEnergy(const MatrixFrame& f, int col, int row, int rows, double d, int max_dim);
double PixelHash2(double a, double b);
RGB3 MixRGB3(RGB3 a, RGB3 b, double f);
uint8_t AlphaByte(double alpha);

void DrawMatrix(gui::Painter& painter, const MatrixFrame& f, const PixelPalette& p);
void DrawProgressBar(gui::Painter& painter, bool slow, gui::Rect r, float progress,
                     const PixelPalette& p);

}  // namespace zuvi::preparingscreen
