// Compile speed of the Lua compiler on a generated 256 KiB chunk (parse + code generation).
#include <benchmark/benchmark.h>

#include <string>

#include "internal/luavm/compile.h"

namespace {

std::string GeneratedSource(size_t size) {
  std::string src;
  for (int i = 0; src.size() < size; ++i) {
    std::string n = std::to_string(i);
    src += "do local function f" + n +
           "(a, b, ...)\n"
           "  local t = {a, b, \"s" +
           n + "\", " + n + ".5, x = a + " + n +
           ", [b] = \"k\"}\n"
           "  for j = 1, #t do\n"
           "    if t[j] == nil or (a < b and b ~= " +
           n +
           ") then t[j] = j * 2 else t.x = t.x .. j end\n"
           "  end\n"
           "  for k, v in pairs(t) do print(k, v) end\n"
           "  while a > 0 do a = a - 1 if a == 3 then break end end\n"
           "  repeat b = b + 1 until b >= 10\n"
           "  return f" +
           n +
           ", t:method(a, ...), select(\"#\", ...)\n"
           "end end\n"
           "g" +
           n + " = \"c" + n + "\"\n";
  }
  return src;
}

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
