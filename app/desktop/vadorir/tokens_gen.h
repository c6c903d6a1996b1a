// The generated design-token tables (tokens_gen.cpp is written by gen_tokens.py from tokens.txt at
// build time). Plain constant arrays in table order; the kit builds its maps from them at start.
//
// Thread safety: immutable data.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zuvi::vadorir::gen {

struct ColorRow {
  std::string_view name;
  uint32_t light;  // 0xRRGGBBAA
  uint32_t dark;
};
struct GradientRow {
  std::string_view name;
  uint32_t light_from, light_to, dark_from, dark_to;
};
struct ShadowRow {
  std::string_view style;
  bool dark;
  float x, y, blur, spread;
  uint32_t color;
  bool inset;
};
struct ControlColorRow {
  std::string_view name;
  uint32_t color;
};
struct TypeRow {
  std::string_view name;
  float size, line_height, letter_spacing;
  int weight;
};
struct NumberRow {
  std::string_view name;
  float value;
};
struct GeometryRow {
  std::string_view key;
  float height, radius, padding_x, padding_y, icon_size, gap, border_width;
};

std::span<const ColorRow> Colors();
std::span<const GradientRow> Gradients();
std::span<const ShadowRow> Shadows();
std::span<const ControlColorRow> ControlColors();
std::span<const TypeRow> Types();
std::span<const NumberRow> Numbers();
std::span<const GeometryRow> Geometry();

}  // namespace zuvi::vadorir::gen
