// Thumbnail memory of a detail window: the pictures of 41 and 168 rows read at the window's
// thumbnail edge, their pixel bytes (plus the per-picture allowance) against the 32 MiB budget.
#include <benchmark/benchmark.h>

#include <vector>

#include "app/desktop/internal/desktopui/live/images/image.h"
#include "app/desktop/internal/desktopui/live/images/live_images.h"
#include "internal/imagepreview/imagepreview.h"

namespace zuvi {
namespace {

// A 640 x 480 picture with a gradient, so that the PNG does not collapse to nothing.
std::vector<uint8_t> SourcePNG() {
  imagepreview::Image img;
  img.width = 640;
  img.height = 480;
  img.rgba.resize(size_t(img.width) * img.height * 4);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      uint8_t* p = img.Pixel(x, y);
      p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x ^ y), p[3] = 255;
    }
  }
  return *imagepreview::EncodePNG(img, int64_t{32} << 20);
}

void BM_ThumbnailWindow(benchmark::State& state) {
  const size_t window = size_t(state.range(0));
  const int edge = desktopui::images::ThumbnailEdge(window);
  static const std::vector<uint8_t> png = SourcePNG();
  int64_t held = 0;
  for (auto _ : state) {
    std::vector<desktopui::HistoryImagePtr> pictures;
    held = 0;
    for (size_t i = 0; i < window; ++i) {
      base::BytesReader body(png);
      desktopui::images::PartContent part{"image/png", "", int64_t(png.size()), &body};
      auto read = desktopui::images::ReadHistoryImagePreview(base::Context::Background(), part,
                                                             edge, false);
      if (!read.image) {
        state.SkipWithError("a thumbnail failed to read");
        return;
      }
      held += int64_t(read.image->rgba.size()) + 1024;
      pictures.push_back(std::move(read.image));
    }
    benchmark::DoNotOptimize(pictures.data());
  }
  if (held > desktopui::images::kThumbnailBudget) state.SkipWithError("over the 32 MiB budget");
  state.counters["edge"] = edge;
  state.counters["held_bytes"] = double(held);
  state.counters["budget_share"] = double(held) / double(desktopui::images::kThumbnailBudget);
}
BENCHMARK(BM_ThumbnailWindow)->Arg(41)->Arg(168)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zuvi

BENCHMARK_MAIN();
