// The outline of a transparent picture: its rounded card without the corners or the shadow
// around it, read again only where rows were repainted, and its kept edge pixels made opaque.
#include "gui/alpha_outline.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "gui/painter.h"

namespace zuvi::gui {
namespace {

bool Covers(const std::vector<RegionRect>& rects, int x, int y) {
  for (const RegionRect& r : rects) {
    if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return true;
  }
  return false;
}

int Area(const std::vector<RegionRect>& rects) {
  int area = 0;
  for (const RegionRect& r : rects) area += r.w * r.h;
  return area;
}

void RoundedRect(cairo_t* cr, float x, float y, float w, float h, float r) {
  RoundedRectPath(cr, Rect{x, y, w, h}, Corners::All(r));
}

// A 120 x 80 transparent picture: a card of 100 x 60 at (10, 10) with corners of radius 12, on a
// shadow a quarter opaque that reaches 6 pixels past it.
class AlphaOutlineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 120, 80);
    cr_ = cairo_create(surface_);
    cairo_set_source_rgba(cr_, 0, 0, 0, 0.25);
    RoundedRect(cr_, 4, 4, 112, 72, 18);
    cairo_fill(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr_, 1, 1, 1, 1);
    RoundedRect(cr_, 10, 10, 100, 60, 12);
    cairo_fill(cr_);
    cairo_surface_flush(surface_);
  }
  void TearDown() override {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  bool Read(int y0, int y1, bool flatten = false) {
    return outline_.Update(cairo_image_surface_get_data(surface_),
                           cairo_image_surface_get_stride(surface_), 120, 80, y0, y1, flatten);
  }
  uint32_t Pixel(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    return reinterpret_cast<const uint32_t*>(data +
                                             y * cairo_image_surface_get_stride(surface_))[x];
  }

  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  AlphaOutline outline_;
};

TEST_F(AlphaOutlineTest, TheCardWithoutItsCornersOrItsShadow) {
  EXPECT_TRUE(Read(0, 80));
  const std::vector<RegionRect> rects = outline_.Rects();
  struct Case {
    int x, y;
    bool inside;
  } cases[] = {
      {60, 40, true},  {10, 40, true},   {109, 40, true}, {60, 10, true},   {60, 69, true},
      {10, 10, false}, {109, 10, false}, {10, 69, false}, {109, 69, false},  // the corners
      {12, 12, false}, {14, 14, true},                                       // along the arc
      {6, 40, false},  {60, 6, false},   {0, 0, false},                      // the shadow
  };
  for (const Case& c : cases) EXPECT_EQ(Covers(rects, c.x, c.y), c.inside) << c.x << "," << c.y;
  // The card's area: its box less the four corners outside the arcs.
  const double card = 100.0 * 60.0 - (4 - M_PI) * 12 * 12;
  EXPECT_NEAR(Area(rects), card, 24);
  // Rows of equal runs are one band: the straight middle of the card is a single rectangle.
  EXPECT_TRUE(std::ranges::any_of(
      rects, [](const RegionRect& r) { return r.x == 10 && r.w == 100 && r.h >= 60 - 2 * 12; }));
}

TEST_F(AlphaOutlineTest, OnlyTheRowsReadAgainCanChangeIt) {
  ASSERT_TRUE(Read(0, 80));
  EXPECT_FALSE(Read(0, 80)) << "nothing was painted";
  // A tab below the card, in rows 72 to 75.
  cairo_set_source_rgba(cr_, 1, 0, 0, 1);
  cairo_rectangle(cr_, 50, 72, 20, 4);
  cairo_fill(cr_);
  cairo_surface_flush(surface_);
  EXPECT_FALSE(Read(0, 70)) << "rows above it";
  EXPECT_FALSE(Covers(outline_.Rects(), 60, 73));
  EXPECT_TRUE(Read(70, 80));
  EXPECT_TRUE(Covers(outline_.Rects(), 60, 73));
  // Another size reads every row whatever was asked.
  EXPECT_TRUE(outline_.Update(cairo_image_surface_get_data(surface_),
                              cairo_image_surface_get_stride(surface_), 100, 80, 0, 0, false));
  EXPECT_TRUE(Covers(outline_.Rects(), 60, 40));
}

TEST_F(AlphaOutlineTest, FlatteningMakesTheKeptPixelsOpaqueInTheirOwnColour) {
  // One pixel of (200, 100, 40) at 60 % coverage, premultiplied; one at 40 %.
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  auto* row = reinterpret_cast<uint32_t*>(const_cast<unsigned char*>(data) +
                                          2 * cairo_image_surface_get_stride(surface_));
  auto premultiplied = [](uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    return (a << 24) | ((r * a / 255) << 16) | ((g * a / 255) << 8) | (b * a / 255);
  };
  row[1] = premultiplied(153, 200, 100, 40);
  row[3] = premultiplied(102, 200, 100, 40);
  cairo_surface_mark_dirty(surface_);
  ASSERT_TRUE(Read(0, 80, true));
  const uint32_t kept = Pixel(1, 2);
  EXPECT_EQ(kept >> 24, 255u);
  EXPECT_NEAR(int((kept >> 16) & 0xff), 200, 2);
  EXPECT_NEAR(int((kept >> 8) & 0xff), 100, 2);
  EXPECT_NEAR(int(kept & 0xff), 40, 2);
  EXPECT_TRUE(Covers(outline_.Rects(), 1, 2));
  EXPECT_EQ(Pixel(3, 2), premultiplied(102, 200, 100, 40)) << "outside: left as it was";
  EXPECT_FALSE(Covers(outline_.Rects(), 3, 2));
  EXPECT_EQ(Pixel(60, 40), 0xffffffffu);
}

TEST_F(AlphaOutlineTest, NothingHalfOpaqueIsAnEmptyOutline) {
  cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr_);
  cairo_surface_flush(surface_);
  Read(0, 80);
  EXPECT_TRUE(outline_.Rects().empty());
}

}  // namespace
}  // namespace zuvi::gui
