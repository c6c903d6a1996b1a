#include "gui/window_desc.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::gui {
namespace {

// A view whose one box fills the window, so its bounds are the size the frame was laid out at.
void FillView(Ui& ui) { ui.Box("fill").Size(Pct(100), Pct(100)); }

Size BoundsSize(const HeadlessHost& host) {
  std::optional<Rect> b = host.Bounds("fill");
  return b ? Size{b->w, b->h} : Size{-1, -1};
}

Size SurfacePixels(const HeadlessHost& host) {
  return Size{float(cairo_image_surface_get_width(host.surface())),
              float(cairo_image_surface_get_height(host.surface()))};
}

void ExpectSize(Size got, Size want) {
  EXPECT_FLOAT_EQ(got.w, want.w);
  EXPECT_FLOAT_EQ(got.h, want.h);
}

struct SizeCase {
  const char* name;
  Size asked;
  Size min;
  Size want;
};

TEST(GuiWindowDescTest, SizeIsClampedToTheMinimumAtOpenAndOnEveryResize) {
  const SizeCase cases[] = {
      {"above the minimum", {400, 300}, {200, 100}, {400, 300}},
      {"no minimum", {50, 40}, {0, 0}, {50, 40}},
      {"too narrow", {150, 300}, {200, 100}, {200, 300}},
      {"too short", {400, 60}, {200, 100}, {400, 100}},
      {"both too small", {10, 10}, {200, 100}, {200, 100}},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    base::ManualClock clock;
    WindowDesc desc;
    desc.size = c.asked;
    desc.min_size = c.min;
    HeadlessHost host(clock, desc, 2);
    host.SetView(FillView);
    host.Frame();
    ExpectSize(BoundsSize(host), c.want);
    ExpectSize(host.desc().size, c.want);
    ExpectSize(SurfacePixels(host), Size{c.want.w * 2, c.want.h * 2});

    // A later resize obeys the same minimum, whether asked through SetSize or Resize.
    host.SetSize(Size{1000, 1000});
    host.Frame();
    ExpectSize(BoundsSize(host), Size{1000, 1000});
    host.Resize(c.asked, 1);
    host.Frame();
    ExpectSize(BoundsSize(host), c.want);
    ExpectSize(host.desc().size, c.want);
    ExpectSize(SurfacePixels(host), c.want);
  }
}

TEST(GuiWindowDescTest, RecordsTheFieldsItCannotShowAndTheirChanges) {
  base::ManualClock clock;
  WindowDesc desc;
  desc.title = "剪贴板 panel";
  desc.size = {320, 240};
  desc.position = ScreenPoint{40, 60};
  desc.frameless = true;
  desc.resizable = false;
  desc.always_on_top = true;
  desc.hidden = true;
  HeadlessHost host(clock, desc);
  EXPECT_EQ(host.desc().title, "剪贴板 panel");
  EXPECT_EQ(host.desc().position, (ScreenPoint{40, 60}));
  EXPECT_TRUE(host.desc().frameless);
  EXPECT_FALSE(host.desc().resizable);
  EXPECT_TRUE(host.desc().always_on_top);
  EXPECT_TRUE(host.desc().hidden);
  EXPECT_FALSE(host.desc().transparent);

  host.SetTitle("history");
  host.SetPosition(std::nullopt);  // back to centred
  EXPECT_EQ(host.desc().title, "history");
  EXPECT_FALSE(host.desc().position.has_value());
}

TEST(GuiWindowDescTest, TransparentWindowClearsToNoAlphaAndOpaqueToWhite) {
  for (bool transparent : {false, true}) {
    SCOPED_TRACE(transparent ? "transparent" : "opaque");
    base::ManualClock clock;
    WindowDesc desc;
    desc.size = {40, 40};
    desc.transparent = transparent;
    HeadlessHost host(clock, desc);
    host.SetView([](Ui& ui) {
      ui.Box("dot").Absolute(10, 10).Size(10, 10).Background(Color::Rgb(0x2563eb));
    });
    host.Frame();
    Color bare = host.PixelAt(2, 2), dot = host.PixelAt(15, 15);
    EXPECT_EQ(bare.a, transparent ? 0 : 255);
    if (!transparent) {
      EXPECT_EQ(bare.r, 255);
    }
    EXPECT_EQ(dot.a, 255);
    EXPECT_EQ(dot.b, 0xeb);
  }
}

}  // namespace
}  // namespace zuvi::gui
