#include "app/desktop/internal/desktopui/widgets/fingerprintcat/cat_image.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/widgets/qrcode/qrcode.h"
#include "gui/image.h"

namespace zuvi::desktopui::fingerprintcat {
namespace {

using identity::CatFeatures;

struct Px {
  uint8_t r, g, b, a;
  friend bool operator==(const Px&, const Px&) = default;
};
Px At(const RgbaImage& img, int x, int y) {
  const uint8_t* p = &img.rgba[(size_t(y) * img.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(CatImageTest, ScalesCellsWithAOneCellMargin) {
  struct Case {
    int scale, width, height;
  };
  for (Case c : {Case{1, 22, 20}, Case{0, 22, 20}, Case{-4, 22, 20}, Case{3, 66, 60}}) {
    RgbaImage img = RenderCatImage(CatFeatures{}, c.scale);
    EXPECT_EQ(img.width, c.width) << c.scale;
    EXPECT_EQ(img.height, c.height) << c.scale;
    EXPECT_EQ(img.rgba.size(), size_t(c.width) * c.height * 4);
  }
  // At scale 3 the pointed ear's tip (0, 4) covers x 15..17, y 3..5; the cells around it are empty.
  RgbaImage img = RenderCatImage(CatFeatures{}, 3);
  const Px black{0x4F, 0x4A, 0x56, 255};
  for (int y = 3; y <= 5; ++y) {
    for (int x = 15; x <= 17; ++x) EXPECT_EQ(At(img, x, y), black) << x << "," << y;
  }
  EXPECT_EQ(At(img, 14, 4), (Px{0, 0, 0, 0}));
  EXPECT_EQ(At(img, 18, 4), (Px{0, 0, 0, 0}));
  EXPECT_EQ(At(img, 16, 6), black);             // (1, 4) starts at y 6
  EXPECT_EQ(At(img, 21, 6), (Px{0, 0, 0, 0}));  // (1, 6) is empty
  EXPECT_EQ(At(img, 1, 1), (Px{0, 0, 0, 0}));   // margin
}

TEST(CatImageTest, HighlightFadesEverythingOutsideTheRegion) {
  const CatFeatures f{};
  RgbaImage plain = RenderCatImage(f, 1);
  RgbaImage tail = HighlightedCatImage(f, CatRegion::kTail);
  ASSERT_EQ(tail.width, 22);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 22; ++x) {
      Px want = At(plain, x, y);
      bool kept = x >= 16 && x < 21 && y >= 5 && y < 19;  // columns 15..19, rows 4..17
      if (!kept) want.a = want.a / 3;
      EXPECT_EQ(At(tail, x, y), want) << x << "," << y;
    }
  }
  EXPECT_EQ(At(tail, 17, 10).a, 255);  // tail cell (9, 16)
  EXPECT_EQ(At(tail, 8, 8).a, 85);     // eye cell, faded
}

TEST(CatImageTest, SharedBitmapIsMadeOncePerCat) {
  auto a = CatBitmap(CatFeatures{.coat = 2});
  auto b = CatBitmap(CatFeatures{.coat = 2});
  auto c = CatBitmap(CatFeatures{.coat = 3});
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(a->width(), 22);
  EXPECT_EQ(a->height(), 20);
}

TEST(CatImageTest, FingerprintQRHoldsTheNormalisedDigitsAndTheCat) {
  EXPECT_FALSE(FingerprintQRPayload("not a fingerprint").has_value());
  EXPECT_FALSE(FingerprintQRImage("12", CatFeatures{}).has_value());
  const std::string digits = "0123456789ABCDEF0123456789ABCDEF";
  EXPECT_EQ(FingerprintQRPayload("0123 4567 89ab cdef 0123 4567 89ab cdef"),
            "zuvi-fp:v1:" + digits);

  const CatFeatures f{.coat = 5};
  auto img = FingerprintQRImage(digits, f);
  ASSERT_TRUE(img.has_value());
  auto matrix = qrcode::Encode("zuvi-fp:v1:" + digits, qrcode::Level::kH);
  ASSERT_TRUE(matrix.has_value());
  qrcode::Pixels qr = qrcode::RenderMatrix(*matrix, 512);
  ASSERT_EQ(img->width, qr.side_px);
  ASSERT_EQ(img->height, qr.side_px);
  EXPECT_GE(img->width, 512);

  const int ox = (img->width - 66) / 2, oy = (img->height - 60) / 2;
  RgbaImage cat = RenderCatImage(f, 3);
  for (int y = 0; y < img->height; ++y) {
    for (int x = 0; x < img->width; ++x) {
      Px got = At(*img, x, y);
      bool inside = x >= ox && x < ox + 66 && y >= oy && y < oy + 60;
      if (!inside) {
        const uint8_t* q = &qr.rgba[(size_t(y) * qr.side_px + x) * 4];
        Px want{q[0], q[1], q[2], q[3]};
        ASSERT_EQ(got, want) << x << "," << y;
      } else {
        Px c = At(cat, x - ox, y - oy);
        Px want = c.a == 0 ? Px{255, 255, 255, 255} : c;
        ASSERT_EQ(got, want) << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace zuvi::desktopui::fingerprintcat
