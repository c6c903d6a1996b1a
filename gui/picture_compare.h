// Compares two pictures on disk, as reference-picture tests do: a view painted now against the
// PNG kept as its reference.
//
//   EXPECT_LT(gui::DifferingPixelShare(painted, "testdata/x.png"), 0.01);
//
// Thread safety: stateless.
#pragma once

#include <filesystem>

namespace zuvi::gui {

// The share (0 to 1) of pixels where some channel of the two PNGs differs by more than
// tolerance (0 to 255); 1 when their sizes differ or either does not load.
double DifferingPixelShare(const std::filesystem::path& a, const std::filesystem::path& b,
                           int tolerance = 24);

}  // namespace zuvi::gui
