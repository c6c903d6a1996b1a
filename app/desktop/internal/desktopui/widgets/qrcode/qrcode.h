// QR codes the main window shows (pairing codes and tickets, result links, fingerprints), drawn as
// black modules on white with the standard quiet zone of four modules.
//
// Thread safety: pure functions; call from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace zuvi::gui {
class Image;
}

namespace zuvi::desktopui::qrcode {

// The standard's error-correction levels, by their usual numbers (0 = L ... 3 = H).
enum class Level { kL = 0, kM = 1, kQ = 2, kH = 3 };

// A square module matrix, quiet zone included: `side` rows of `side` modules, row after row,
// true for a dark module.
struct Matrix {
  int side = 0;
  std::vector<bool> dark;
  bool Dark(int row, int column) const { return dark[static_cast<size_t>(row) * side + column]; }
};

// The matrix of text encoded as bytes (so any text that fits version 40 encodes, whatever
// characters it holds), in the smallest version that holds it; none for an empty text or one that
// does not fit at that level.
std::optional<Matrix> Encode(std::string_view text, Level level);

// Straight-alpha RGBA pixels of a matrix: white, and every dark module a scale x scale black
// square, where scale is the smallest whole number with side * scale >= size_px (at least 1).
struct Pixels {
  int side_px = 0;
  std::vector<uint8_t> rgba;
};
Pixels RenderMatrix(const Matrix& matrix, int size_px);

// Text as a QR image at least size_px wide; none for an empty text, a size of 0 or less, or a text
// that does not fit.
std::shared_ptr<const gui::Image> EncodeQRMatrixImage(std::string_view text, Level level,
                                                      int size_px);

}  // namespace zuvi::desktopui::qrcode
