// Test helper: how far two PNG pictures differ, for tests that keep reference pictures.
#pragma once

#include <cairo.h>

#include <cstdlib>
#include <filesystem>

namespace zuvi::gui::testing {

// Share of pixels whose channels differ by more than 24 between two same-sized PNGs; 1 when the
// sizes differ or a file does not load.
inline double DifferentShare(const std::filesystem::path& a, const std::filesystem::path& b) {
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

}  // namespace zuvi::gui::testing
