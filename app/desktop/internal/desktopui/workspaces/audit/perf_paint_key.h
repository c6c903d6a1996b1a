// The key a painter of the performance page hands gui's keyed Paint: everything its picture
// depends on folded into 64 bits, so that a frame whose charts and sparklines did not change
// leaves them unpainted (a pointer move repaints only the crosshair and the tooltip).
//
//   chart.Paint(painter, PerfPaintKey().Add(values).Add(color).value());
//
// Thread safety: a plain value.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "gui/color.h"

namespace zuvi::desktopui::audit {

class PerfPaintKey {
 public:
  PerfPaintKey& Add(uint64_t v);
  PerfPaintKey& Add(int64_t v) { return Add(static_cast<uint64_t>(v)); }
  PerfPaintKey& AddFlag(bool v) { return Add(uint64_t{v}); }
  // By bit pattern: 0.0 and -0.0 differ, as they may paint differently.
  PerfPaintKey& Add(double v);
  PerfPaintKey& Add(gui::Color c);
  PerfPaintKey& Add(std::string_view s);
  // Sequences carry their length, so that [1, 2] + [3] and [1] + [2, 3] differ.
  PerfPaintKey& Add(std::span<const double> values);
  PerfPaintKey& Add(std::span<const int64_t> values);
  PerfPaintKey& Add(const std::vector<bool>& flags);

  uint64_t value() const;

 private:
  uint64_t h_ = 0x9E3779B97F4A7C15ull;
};

}  // namespace zuvi::desktopui::audit
