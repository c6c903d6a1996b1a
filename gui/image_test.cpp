#include "gui/image.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <vector>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::gui {
namespace {

SurfacePtr Solid(int w, int h) {
  return SurfacePtr(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
}

// An animation of frames with the given delays.
std::shared_ptr<const Image> Animation(std::vector<int32_t> delays, int loop_count) {
  std::vector<ImageFrame> frames;
  for (int32_t d : delays) frames.push_back(ImageFrame{Solid(2, 2), d});
  auto img = Image::FromFrames(2, 2, std::move(frames), loop_count);
  EXPECT_TRUE(img) << img.error().message();
  return *img;
}

TEST(ImageTest, FitPlacesThePictureInItsBox) {
  struct Case {
    Size image;
    ImageFit fit;
    Rect want;
  };
  const Rect box{10, 20, 100, 50};
  const Case cases[] = {
      {{200, 200}, ImageFit::kContain, {35, 20, 50, 50}},
      {{200, 200}, ImageFit::kCover, {10, -5, 100, 100}},
      {{200, 200}, ImageFit::kFill, {10, 20, 100, 50}},
      {{20, 10}, ImageFit::kNone, {50, 40, 20, 10}},
      {{400, 100}, ImageFit::kContain, {10, 32.5f, 100, 25}},
      {{0, 10}, ImageFit::kContain, {10, 20, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitImageRect(c.image, box, c.fit), c.want)
        << c.image.w << "x" << c.image.h << " fit " << int(c.fit);
  }
}

TEST(ImageTest, AnimationPositionFollowsDelaysAndLoops) {
  auto forever = Animation({100, 200, 300}, 0);
  auto twice = Animation({100, 200, 300}, 2);
  struct Case {
    const Image* image;
    int64_t elapsed;
    size_t index;
    int64_t next;
  };
  const Case cases[] = {
      {forever.get(), 0, 0, 100},  {forever.get(), 99, 0, 1},    {forever.get(), 100, 1, 200},
      {forever.get(), 599, 2, 1},  {forever.get(), 600, 0, 100}, {forever.get(), 6050, 0, 50},
      {forever.get(), -5, 0, 100}, {twice.get(), 700, 1, 200},   {twice.get(), 1000, 2, -1},
      {twice.get(), 1199, 2, -1},  {twice.get(), 50000, 2, -1},
  };
  for (const Case& c : cases) {
    FramePosition at = c.image->FrameAt(c.elapsed);
    EXPECT_EQ(at.index, c.index) << "at " << c.elapsed;
    EXPECT_EQ(at.next_change_ms, c.next) << "at " << c.elapsed;
  }
  // A still picture never changes.
  auto still = Animation({0}, 0);
  EXPECT_EQ(still->FrameAt(12345).next_change_ms, -1);
  EXPECT_FALSE(still->animated());
  EXPECT_EQ(still->FrameDelay(0), 100);  // no delay of its own
}

TEST(ImageTest, FramesMustBeImageSurfacesOfOneSize) {
  std::vector<ImageFrame> mixed;
  mixed.push_back(ImageFrame{Solid(2, 2), 10});
  mixed.push_back(ImageFrame{Solid(3, 2), 10});
  EXPECT_FALSE(Image::FromFrames(2, 2, std::move(mixed)));
  std::vector<ImageFrame> rgb;
  rgb.push_back(ImageFrame{SurfacePtr(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 2, 2)), 0});
  EXPECT_FALSE(Image::FromFrames(2, 2, std::move(rgb)));
  EXPECT_FALSE(Image::FromFrames(2, 2, {}));
  // A scaled-down raster keeps the picture's own size for layout.
  std::vector<ImageFrame> small;
  small.push_back(ImageFrame{Solid(4, 3), 0});
  auto img = Image::FromFrames(400, 300, std::move(small));
  ASSERT_TRUE(img);
  EXPECT_EQ((*img)->width(), 400);
  EXPECT_EQ((*img)->byte_size(), size_t(cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, 4)) * 3);
}

// Painting: the element's rounded corners clip the picture, and an animation shows the frame
// that is due and asks for a frame only when the next one is.
TEST(ImageTest, PictureTakesRoundedCorners) {
  std::vector<uint8_t> red(40 * 40 * 4);
  for (size_t i = 0; i < red.size(); i += 4) red[i] = 255, red[i + 3] = 255;
  auto img = Image::FromRgba(40, 40, red);
  ASSERT_TRUE(img);
  base::ManualClock clock;
  HeadlessHost host(clock, HeadlessOptions{{60, 60}, 1, Color::Rgb(0xffffff)});
  host.SetView([&](Ui& ui) { ui.Image(*img).Absolute(0, 0).Size(40, 40).Radius(20); });
  host.Frame();
  EXPECT_EQ(host.PixelAt(20, 20), Color::Rgb(0xff0000));
  EXPECT_EQ(host.PixelAt(1, 1), Color::Rgb(0xffffff));
  EXPECT_EQ(host.PixelAt(39, 39), Color::Rgb(0xffffff));
  EXPECT_EQ(host.PixelAt(20, 1), Color::Rgb(0xff0000));
}

TEST(ImageTest, AnUpdatableBitmapRepaintsWhenRewrittenInPlace) {
  auto solid = [](uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> px(20 * 20 * 4);
    for (size_t i = 0; i < px.size(); i += 4)
      px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
    return px;
  };
  auto img = Image::UpdatableFromRgba(20, 20, solid(255, 0, 0));
  ASSERT_TRUE(img);
  std::shared_ptr<Image> bitmap = *img;
  base::ManualClock clock;
  HeadlessHost host(clock, HeadlessOptions{{40, 40}, 1, Color::Rgb(0xffffff)});
  host.SetView([&](Ui& ui) { ui.Image(bitmap).Absolute(0, 0).Size(20, 20); });
  host.Frame();
  EXPECT_EQ(host.PixelAt(10, 10), Color::Rgb(0xff0000));
  uint64_t before = bitmap->serial();
  ASSERT_TRUE(bitmap->UpdateRgba(solid(0, 0, 255)));
  EXPECT_NE(bitmap->serial(), before);
  host.Frame();
  EXPECT_EQ(host.PixelAt(10, 10), Color::Rgb(0x0000ff)) << "the same element shows the new pixels";
  EXPECT_FALSE(bitmap->UpdateRgba(std::vector<uint8_t>(10 * 10 * 4))) << "another size";
  auto svg =
      Image::FromSvg(R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)", false);
  ASSERT_TRUE(svg);
  EXPECT_FALSE(std::const_pointer_cast<Image>(*svg)->UpdateRgba(solid(0, 0, 0)));
}

TEST(ImageTest, ContainedPictureLeavesItsBarsUnpainted) {
  // A wide red picture contained in a square box: bars above and below, its edges not smeared
  // into them; covered, it fills the box.
  std::vector<uint8_t> red(40 * 10 * 4);
  for (size_t i = 0; i < red.size(); i += 4) red[i] = 255, red[i + 3] = 255;
  auto img = Image::FromRgba(40, 10, red);
  ASSERT_TRUE(img);
  base::ManualClock clock;
  for (ImageFit fit : {ImageFit::kContain, ImageFit::kCover}) {
    HeadlessHost host(clock, HeadlessOptions{{60, 60}, 1, Color::Rgb(0xffffff)});
    host.SetView([&](Ui& ui) { ui.Image(*img).Absolute(0, 0).Size(40, 40).ImageFit(fit); });
    host.Frame();
    EXPECT_EQ(host.PixelAt(20, 20), Color::Rgb(0xff0000));
    Color bar = fit == ImageFit::kContain ? Color::Rgb(0xffffff) : Color::Rgb(0xff0000);
    EXPECT_EQ(host.PixelAt(20, 5), bar);
    EXPECT_EQ(host.PixelAt(20, 35), bar);
    EXPECT_EQ(host.PixelAt(50, 20), Color::Rgb(0xffffff)) << "nothing outside the box";
  }
}

TEST(ImageTest, AnimationAsksForFramesOnlyWhenDue) {
  // Two frames: red for 100 ms, blue for 200 ms, played twice.
  std::vector<ImageFrame> frames;
  for (uint32_t argb : {0xffff0000u, 0xff0000ffu}) {
    SurfacePtr s = Solid(4, 4);
    cairo_t* cr = cairo_create(s.get());
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0,
                          (argb & 0xff) / 255.0, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    frames.push_back(ImageFrame{std::move(s), argb == 0xffff0000u ? 100 : 200});
  }
  auto anim = Image::FromFrames(4, 4, std::move(frames), 2);
  ASSERT_TRUE(anim);
  base::ManualClock clock;
  HeadlessHost host(clock, HeadlessOptions{{20, 20}, 1, Color::Rgb(0xffffff)});
  host.SetView([&](Ui& ui) { ui.Image(*anim).Absolute(0, 0).Size(4, 4); });
  struct Step {
    int64_t advance;
    Color color;
    std::optional<int64_t> next;
  };
  const Step steps[] = {
      {0, Color::Rgb(0xff0000), 100},
      {100, Color::Rgb(0x0000ff), 200},
      {150, Color::Rgb(0x0000ff), 50},
      {50, Color::Rgb(0xff0000), 100},
      {100, Color::Rgb(0x0000ff), std::nullopt},  // the last frame of the last play stays
  };
  for (const Step& s : steps) {
    clock.Advance(s.advance);
    host.Frame();
    EXPECT_EQ(host.PixelAt(2, 2), s.color) << "after " << s.advance;
    EXPECT_EQ(host.scheduler().TimeToNextFrame(), s.next) << "after " << s.advance;
  }
}

}  // namespace
}  // namespace zuvi::gui
