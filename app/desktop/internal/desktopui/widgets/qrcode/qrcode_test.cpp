#include "app/desktop/internal/desktopui/widgets/qrcode/qrcode.h"

#include <gtest/gtest.h>

#include <string>

#include "gui/image.h"
#include "gui/tray_picture.h"
#include "internal/plugins/builtinpreview/parsers.h"

namespace zuvi::desktopui::qrcode {
namespace {

std::string Ticket(size_t bytes) {
  std::string t = "zuvi-pair:";
  for (size_t i = 0; t.size() < bytes; ++i)
    t.push_back("ABCDEFGHJKMNPQRSTVWXYZ0123456789-_"[i * 7 % 34]);
  return t;
}

TEST(QRCodeTest, SidesAndScaleFollowTheModuleCount) {
  struct Case {
    std::string text;
    Level level;
    int size;
    int side;
    int side_px;
  } cases[] = {
      {"123-456", Level::kM, 512, 29, 522},  // version 1 plus the quiet zone
      {"123-456", Level::kM, 1, 29, 29},     // one pixel per module
      {"123-456", Level::kM, 29, 29, 29},
      {"123-456", Level::kM, 30, 29, 58},
  };
  for (const Case& c : cases) {
    std::optional<Matrix> m = Encode(c.text, c.level);
    ASSERT_TRUE(m) << c.text;
    EXPECT_EQ(m->side, c.side);
    Pixels p = RenderMatrix(*m, c.size);
    EXPECT_EQ(p.side_px, c.side_px) << c.size;
    EXPECT_EQ(p.rgba.size(), static_cast<size_t>(c.side_px) * c.side_px * 4);
  }
}

TEST(QRCodeTest, QuietZoneIsLightAndModulesArePaintedAsSquares) {
  std::optional<Matrix> m = Encode("123456", Level::kM);
  ASSERT_TRUE(m);
  for (int i = 0; i < m->side; ++i) {
    for (int q = 0; q < 4; ++q) {
      EXPECT_FALSE(m->Dark(q, i));
      EXPECT_FALSE(m->Dark(i, q));
      EXPECT_FALSE(m->Dark(m->side - 1 - q, i));
      EXPECT_FALSE(m->Dark(i, m->side - 1 - q));
    }
  }
  EXPECT_TRUE(m->Dark(4, 4));       // the finder pattern's corner
  Pixels p = RenderMatrix(*m, 87);  // scale 3
  auto px = [&](int x, int y) { return p.rgba[(static_cast<size_t>(y) * p.side_px + x) * 4]; };
  EXPECT_EQ(px(11, 11), 255);
  EXPECT_EQ(px(12, 12), 0);
  EXPECT_EQ(px(14, 14), 0);
  EXPECT_EQ(p.rgba[(12 * p.side_px + 12) * 4 + 3], 255);  // opaque
}

TEST(QRCodeTest, TicketsUpToTheByteCapacityEncodeAndDecodeBack) {
  std::optional<Matrix> full = Encode(Ticket(2953), Level::kL);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->side, 4 * 40 + 17 + 8);
  EXPECT_FALSE(Encode(Ticket(2954), Level::kL));
  EXPECT_FALSE(Encode("", Level::kM));

  std::string text = Ticket(300);
  std::optional<Matrix> m = Encode(text, Level::kL);
  ASSERT_TRUE(m);
  Pixels p = RenderMatrix(*m, m->side * 4);
  auto png = gui::EncodePngRgba({.width = p.side_px, .height = p.side_px, .rgba = p.rgba});
  ASSERT_TRUE(png);
  std::optional<std::string> decoded = zuvi::builtinpreview::DecodeQRFromPNG(
      std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, text);
}

TEST(QRCodeTest, ImagesRefuseWhatCannotBeDrawn) {
  EXPECT_EQ(EncodeQRMatrixImage("", Level::kM, 512), nullptr);
  EXPECT_EQ(EncodeQRMatrixImage("x", Level::kM, 0), nullptr);
  EXPECT_EQ(EncodeQRMatrixImage(Ticket(2954), Level::kL, 512), nullptr);
  auto image = EncodeQRMatrixImage("123-456", Level::kM, 512);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width(), 522);
  EXPECT_EQ(image->height(), 522);
}

}  // namespace
}  // namespace zuvi::desktopui::qrcode
