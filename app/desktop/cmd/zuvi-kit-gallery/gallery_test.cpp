#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/desktop/cmd/zuvi-kit-gallery/render.h"
#include "gui/picture_compare_test_util.h"

namespace zuvi::gallery {
namespace {

namespace fs = std::filesystem;

// A page of the gallery still looks as its reference pictures do (light and dark at 1x). To accept
// a new look, paint with `zuvi-kit-gallery --headless=DIR` and copy the pictures into testdata/.
void ExpectPageMatchesItsPictures(const char* page) {
  fs::path dir = fs::temp_directory_path() / ("zuvi-gallery-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (bool dark : {false, true}) {
    std::string name = PictureName(dark, 1, page);
    auto status = RenderPicture(dark, 1, "zh-CN", dir / name, page);
    ASSERT_TRUE(status.has_value()) << status.error().message();
    double share = gui::testing::DifferentShare(dir / name, fs::path("testdata") / name);
    EXPECT_LT(share, 0.01) << name << " differs from testdata/" << name << " (kept in " << dir
                           << ")";
  }
}

// One case per page, so that the pages are painted in several processes at once.
TEST(GalleryPictureTest, Controls) { ExpectPageMatchesItsPictures("controls"); }
TEST(GalleryPictureTest, Lists) { ExpectPageMatchesItsPictures("lists"); }
TEST(GalleryPictureTest, Grid) { ExpectPageMatchesItsPictures("grid"); }
TEST(GalleryPictureTest, Nav) { ExpectPageMatchesItsPictures("nav"); }
TEST(GalleryPictureTest, Panels) { ExpectPageMatchesItsPictures("panels"); }
TEST(GalleryPictureTest, Sheets) { ExpectPageMatchesItsPictures("sheets"); }
TEST(GalleryPictureTest, Forms) { ExpectPageMatchesItsPictures("forms"); }
TEST(GalleryPictureTest, Overlays) { ExpectPageMatchesItsPictures("overlays"); }
TEST(GalleryPictureTest, Search) { ExpectPageMatchesItsPictures("search"); }
TEST(GalleryPictureTest, Cards) { ExpectPageMatchesItsPictures("cards"); }
TEST(GalleryPictureTest, Preview) { ExpectPageMatchesItsPictures("preview"); }
TEST(GalleryPictureTest, Quicklook) { ExpectPageMatchesItsPictures("quicklook"); }

}  // namespace
}  // namespace zuvi::gallery
