// A window core over its own text engine, drawing frames into an image surface: for the text
// tests that compare what two engines draw and what they kept.
//
// Thread safety: one test thread.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <string>

#include "base/clock.h"
#include "gui/text.h"
#include "gui/window_core.h"

namespace zuvi::gui {

struct TextDrawing {
  explicit TextDrawing(Size size = {360, 240},
                       size_t cache_capacity = TextEngine::kDefaultCacheCapacity)
      : window(size), text(cache_capacity) {
    core.SetClearColor(Color::Rgb(0xffffff));
  }
  ~TextDrawing() { cairo_surface_destroy(surface); }
  TextDrawing(const TextDrawing&) = delete;
  TextDrawing& operator=(const TextDrawing&) = delete;

  // full: the whole window repainted, else only what changed.
  void Frame(const ViewFn& view, bool full = true) {
    core.RunFrame(view, {}, window, 1, surface, full);
  }
  std::string Pixels() const {
    cairo_surface_flush(surface);
    const auto* data = reinterpret_cast<const char*>(cairo_image_surface_get_data(surface));
    return std::string(data, size_t(cairo_image_surface_get_stride(surface)) * size_t(window.h));
  }

  Size window;
  TextEngine text;
  WindowCore core{base::RealClock(), text};
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(window.w), int(window.h));
};

}  // namespace zuvi::gui
