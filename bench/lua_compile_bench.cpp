// Compile speed of the Lua compiler on a generated 256 KiB chunk (parse + code generation).
#include <benchmark/benchmark.h>

#include <string>

#include "internal/luavm/compile.h"
#include "internal/luavm/generated_source.h"

namespace {

using zuvi::luavm::GeneratedSource;

void BM_CompileSource(benchmark::State& state) {
  const std::string src = GeneratedSource(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto proto = zuvi::luavm::CompileSource(src, "bench");
    if (!proto) state.SkipWithError(proto.error().message().c_str());
    benchmark::DoNotOptimize(proto);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(src.size()));
}
BENCHMARK(BM_CompileSource)->Arg(16 * 1024)->Arg(256 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
