#include "app/desktop/internal/desktopui/widgets/qrcode/qrcode.h"

#include <qrencode.h>

#include <string>

#include "gui/image.h"

namespace zuvi::desktopui::qrcode {
namespace {

constexpr int kQuietZone = 4;

QRecLevel ToQRecLevel(Level level) {
  switch (level) {
    case Level::kL:
      return QR_ECLEVEL_L;
    case Level::kM:
      return QR_ECLEVEL_M;
    case Level::kQ:
      return QR_ECLEVEL_Q;
    case Level::kH:
      return QR_ECLEVEL_H;
  }
  return QR_ECLEVEL_M;
}

struct QRcodeFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::optional<Matrix> Encode(std::string_view text, Level level) {
  if (text.empty()) return std::nullopt;
  // Byte mode throughout: the mode-mixing encoder runs out of room before version 40's byte
  // capacity on some inputs, and every reader decodes byte segments.
  std::unique_ptr<QRcode, QRcodeFree> code(QRcode_encodeData(
      static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
      ToQRecLevel(level)));
  if (!code || code->width <= 0) return std::nullopt;
  Matrix m;
  m.side = code->width + 2 * kQuietZone;
  m.dark.assign(static_cast<size_t>(m.side) * m.side, false);
  for (int r = 0; r < code->width; ++r) {
    for (int c = 0; c < code->width; ++c) {
      // The low bit of each module byte says dark; the other bits describe its role.
      if (code->data[r * code->width + c] & 1) {
        m.dark[static_cast<size_t>(r + kQuietZone) * m.side + c + kQuietZone] = true;
      }
    }
  }
  return m;
}

Pixels RenderMatrix(const Matrix& matrix, int size_px) {
  int scale = matrix.side > 0 ? (size_px + matrix.side - 1) / matrix.side : 1;
  if (scale < 1) scale = 1;
  Pixels out;
  out.side_px = matrix.side * scale;
  out.rgba.assign(static_cast<size_t>(out.side_px) * out.side_px * 4, 255);
  for (int r = 0; r < matrix.side; ++r) {
    for (int c = 0; c < matrix.side; ++c) {
      if (!matrix.Dark(r, c)) continue;
      for (int y = r * scale; y < (r + 1) * scale; ++y) {
        uint8_t* row = out.rgba.data() + (static_cast<size_t>(y) * out.side_px + c * scale) * 4;
        for (int x = 0; x < scale; ++x) {
          row[x * 4 + 0] = 0;
          row[x * 4 + 1] = 0;
          row[x * 4 + 2] = 0;
        }
      }
    }
  }
  return out;
}

std::shared_ptr<const gui::Image> EncodeQRMatrixImage(std::string_view text, Level level,
                                                      int size_px) {
  if (text.empty() || size_px <= 0) return nullptr;
  std::optional<Matrix> matrix = Encode(text, level);
  if (!matrix) return nullptr;
  Pixels pixels = RenderMatrix(*matrix, size_px);
  auto image = gui::Image::FromRgba(pixels.side_px, pixels.side_px, pixels.rgba);
  if (!image) return nullptr;
  return *std::move(image);
}

}  // namespace zuvi::desktopui::qrcode
