// The build, layout and paint time of the frames a gui benchmark runs, reported per frame as the
// benchmark's counters (with the 95th percentile of the build).
//
// Thread safety: a plain value; one thread at a time.
#pragma once

#include <benchmark/benchmark.h>

#include "bench/timings.h"
#include "gui/window_core.h"

namespace zuvi::bench {

struct FramePhases {
  double build = 0, layout = 0, paint = 0;
  Timings builds;

  void Add(const gui::FrameStats& s) {
    build += double(s.build_ns);
    layout += double(s.layout_ns);
    paint += double(s.paint_ns);
    builds.Add(double(s.build_ns) / 1e6);
  }
  void Report(benchmark::State& state) {
    double n = double(state.iterations()) * 1e6;
    state.counters["build_ms"] = build / n;
    state.counters["build_p95_ms"] = builds.Pct(0.95);
    state.counters["layout_ms"] = layout / n;
    state.counters["paint_ms"] = paint / n;
  }
};

}  // namespace zuvi::bench
