#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/desktop/cmd/zuvi-kit-gallery/render.h"

namespace zuvi::gallery {
namespace {

namespace fs = std::filesystem;

// Share of pixels whose channels differ by more than 24 between two same-sized PNGs; 1 when the
// sizes differ or a file does not load.
double DifferentShare(const fs::path& a, const fs::path& b) {
  cairo_surface_t* x = cairo_image_surface_create_from_png(a.c_str());
  cairo_surface_t* y = cairo_image_surface_create_from_png(b.c_str());
  double share = 1;
  if (cairo_surface_status(x) == CAIRO_STATUS_SUCCESS &&
      cairo_surface_status(y) == CAIRO_STATUS_SUCCESS &&
      cairo_image_surface_get_width(x) == cairo_image_surface_get_width(y) &&
      cairo_image_surface_get_height(x) == cairo_image_surface_get_height(y)) {
    int w = cairo_image_surface_get_width(x), h = cairo_image_surface_get_height(x);
    int sx = cairo_image_surface_get_stride(x), sy = cairo_image_surface_get_stride(y);
    const unsigned char* px = cairo_image_surface_get_data(x);
    const unsigned char* py = cairo_image_surface_get_data(y);
    long differ = 0;
    for (int r = 0; r < h; ++r) {
      for (int c = 0; c < w * 4; c += 4) {
        for (int k = 0; k < 4; ++k) {
          if (std::abs(int(px[r * sx + c + k]) - int(py[r * sy + c + k])) > 24) {
            ++differ;
            break;
          }
        }
      }
    }
    share = double(differ) / double(w * h);
  }
  cairo_surface_destroy(x);
  cairo_surface_destroy(y);
  return share;
}

// A page of the gallery still looks as its reference pictures do (light and dark at 1x). To accept
// a new look, paint with `zuvi-kit-gallery --headless=DIR` and copy the pictures into testdata/.
void ExpectPageMatchesItsPictures(const char* page) {
  fs::path dir = fs::temp_directory_path() / ("zuvi-gallery-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (bool dark : {false, true}) {
    std::string name = PictureName(dark, 1, page);
    auto status = RenderPicture(dark, 1, "zh-CN", dir / name, page);
    ASSERT_TRUE(status.has_value()) << status.error().message();
    double share = DifferentShare(dir / name, fs::path("testdata") / name);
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
