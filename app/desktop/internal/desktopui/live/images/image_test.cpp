#include "app/desktop/internal/desktopui/live/images/image.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/live/images/images_test_util.h"

namespace zuvi::desktopui::images {
namespace {

using imagepreview::testing::EncodePNG;
using imagepreview::testing::kRed;
using imagepreview::testing::Solid;

TEST(ThumbnailEdgeTest, LargestEdgeWithinTheBudget) {
  struct Case {
    size_t window;
    int edge;
  } cases[] = {{0, 256},  {41, 256}, {42, 128},  {168, 128}, {169, 64},
               {667, 64}, {668, 32}, {2519, 32}, {2520, 16}, {100000, 16}};
  for (const Case& c : cases) EXPECT_EQ(ThumbnailEdge(c.window), c.edge) << c.window;
}

TEST(MatchesTest, FullSizeAndThumbnailSlotsNeverMix) {
  struct Case {
    int loaded, wanted;
    bool fits;
  } cases[] = {{0, 0, true},     {0, 256, false},   {256, 0, false}, {128, 256, true},
               {256, 256, true}, {256, 128, false}, {16, 32, true}};
  for (const Case& c : cases) {
    HistoryImage img;
    img.edge = c.loaded;
    EXPECT_EQ(Matches(img, c.wanted), c.fits) << c.loaded << " for " << c.wanted;
  }
}

TEST(ReadPictureTest, ReadsBytesAndFilesAndAlwaysReleasesTheSlot) {
  testing::ScopedTempDir tmp;
  ImageRequestQueue queue;
  const std::string png = EncodePNG(Solid(300, 150, kRed));
  auto from_bytes =
      ReadPicture(base::Context::Background(), {base::AsBytes(png), "", ""}, 128, queue);
  ASSERT_TRUE(from_bytes) << from_bytes.error().message();
  EXPECT_EQ((*from_bytes)->width, 128);
  EXPECT_EQ((*from_bytes)->height, 64);
  EXPECT_EQ((*from_bytes)->mime, "image/png");
  EXPECT_FALSE(queue.busy());

  const std::string path = tmp.path() + "/picture.png";
  ASSERT_TRUE(base::AtomicReplace(path, png));
  auto from_file = ReadPicture(base::Context::Background(), {{}, path, "image/png"}, 0, queue);
  ASSERT_TRUE(from_file) << from_file.error().message();
  EXPECT_EQ((*from_file)->width, 300);
  EXPECT_FALSE(queue.busy());

  auto missing = ReadPicture(base::Context::Background(), {{}, tmp.path() + "/none", ""}, 0, queue);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "读取内容失败。");
  auto text = ReadPicture(base::Context::Background(),
                          {base::AsBytes(std::string_view("hi")), "", ""}, 0, queue);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "此内容没有可显示的预览。");
  EXPECT_FALSE(queue.busy());
  (void)base::Remove(path);
}

TEST(BitmapTest, OneBitmapPerLivePicture) {
  auto img = std::make_shared<HistoryImage>();
  img->width = 2;
  img->height = 1;
  img->rgba = {255, 0, 0, 255, 0, 0, 255, 255};
  HistoryImagePtr ptr = img;
  auto a = Bitmap(ptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->width(), 2);
  EXPECT_EQ(Bitmap(ptr), a);
  auto broken = std::make_shared<HistoryImage>();
  broken->width = 4;
  broken->height = 4;
  EXPECT_EQ(Bitmap(broken), nullptr);
}

}  // namespace
}  // namespace zuvi::desktopui::images
