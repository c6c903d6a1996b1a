// The Lua VM against the reference interpreter: each benchmark script is run by zlua and by
// lua5.1 in the same iteration; the counters give both times and their ratio (zlua / lua5.1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

fs::path ScriptDir() {
  return fs::path(__FILE__).parent_path().parent_path() / "internal/luavm/testdata/bench";
}

fs::path ZluaPath() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return self.parent_path() / "zlua";
}

double TimeCommand(const std::string& cmd) {
  auto start = std::chrono::steady_clock::now();
  int rc = std::system(cmd.c_str());
  auto end = std::chrono::steady_clock::now();
  if (rc != 0) return -1;
  return std::chrono::duration<double>(end - start).count();
}

void RunScript(benchmark::State& state, const char* script) {
  std::string path = (ScriptDir() / script).string();
  std::string zlua = ZluaPath().string() + " " + path + " > /dev/null";
  std::string ref = "/usr/bin/lua5.1 " + path + " > /dev/null";
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    double a = TimeCommand(zlua);
    double b = TimeCommand(ref);
    if (a < 0 || b < 0) {
      state.SkipWithError("a run failed (is lua5.1 installed and zlua built?)");
      return;
    }
    ours += a;
    theirs += b;
    state.SetIterationTime(a);
  }
  state.counters["zlua_s"] = ours / static_cast<double>(state.iterations());
  state.counters["lua51_s"] = theirs / static_cast<double>(state.iterations());
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}

void BM_Fib32(benchmark::State& s) { RunScript(s, "fib.lua"); }
void BM_BinaryTrees16(benchmark::State& s) { RunScript(s, "binary_trees.lua"); }
void BM_NBody1M(benchmark::State& s) { RunScript(s, "nbody.lua"); }
void BM_StringBuild(benchmark::State& s) { RunScript(s, "strings.lua"); }

BENCHMARK(BM_Fib32)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryTrees16)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NBody1M)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringBuild)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
