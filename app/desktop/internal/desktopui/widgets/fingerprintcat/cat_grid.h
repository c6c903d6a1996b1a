// The pixel cat of a pairing fingerprint as a grid of colour codes: each of the six features picks
// the cells of one layer (tail, body, ears, coat, pattern, eyes, nose, mouth, accessory), drawn in
// that order over one another.
//
// Thread safety: pure functions; the palette is a constant table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "gui/color.h"
#include "internal/identity/identity.h"

namespace zuvi::desktopui::fingerprintcat {

inline constexpr int kCatRows = 18;
inline constexpr int kCatColumns = 20;

// Cell codes row after row, row 0 at the top; 0 is an empty cell, any other code a lower-case
// letter of the palette.
using CatGrid = std::array<std::array<uint8_t, kCatColumns>, kCatRows>;

CatGrid RenderCatGrid(const identity::CatFeatures& f);

// The opaque colour of a cell code; none for an empty cell or a code outside the palette.
std::optional<gui::Color> CatPaletteColor(uint8_t code);

}  // namespace zuvi::desktopui::fingerprintcat
