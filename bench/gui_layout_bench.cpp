// Cost of laying out one frame's tree: rows and columns nested 12 to 16 deep with a label and a
// growing child at each level, and a split view whose scrolling content holds a list of rows, each
// a row of an icon, a column of a title row and a wrapping body, and a column of details. Text is
// measured by a fixed-cell measurer, so only the layout itself is timed.
#include <benchmark/benchmark.h>

#include "gui/layout.h"
#include "gui/layout_test_trees.h"

namespace zuvi::gui {
namespace {

void Run(benchmark::State& state, const BuildFn& build) {
  Tree tree;
  Builder b(tree);
  build(b);
  CountingMeasurer m;
  for (auto _ : state) {
    m.Reset();
    LayoutTree(tree, m);
    benchmark::DoNotOptimize(tree.at(0).geo.h);
  }
  state.counters["nodes"] = double(tree.size());
  state.counters["measures"] = double(m.total());
}

void BM_LayoutNested(benchmark::State& state) {
  int depth = int(state.range(0));
  Run(state, [depth](Builder& b) { Nested(b, depth, 900); });
}
BENCHMARK(BM_LayoutNested)->Arg(12)->Arg(14)->Arg(16)->Unit(benchmark::kMicrosecond);

void BM_LayoutList(benchmark::State& state) {
  int rows = int(state.range(0));
  Run(state, [rows](Builder& b) { WideList(b, rows); });
}
BENCHMARK(BM_LayoutList)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zuvi::gui

BENCHMARK_MAIN();
