// The Lua VM against the reference interpreter: each benchmark script is run by zlua (with an
// execution budget attached, as plugins run) and, when it is installed, by lua5.1, alternating in
// the same iterations. The counters give the median time of each and the ratio of the medians
// (zlua / lua5.1).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kReference = "/usr/bin/lua5.1";

// The scripts' folder as the build gives it (a compiler may shorten __FILE__ to a relative path).
fs::path ScriptDir() { return fs::path(ZUVI_LUA_BENCH_DIR); }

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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void RunScript(benchmark::State& state, const char* script) {
  std::string path = (ScriptDir() / script).string();
  std::string zlua = ZluaPath().string() + " --budget " + path + " > /dev/null";
  std::error_code ec;
  const bool have_ref = fs::exists(kReference, ec);
  std::string ref = std::string(kReference) + " " + path + " > /dev/null";
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    double a = TimeCommand(zlua);
    double b = have_ref ? TimeCommand(ref) : 0;
    if (a < 0 || b < 0) {
      state.SkipWithError("a run failed (is zlua built?)");
      return;
    }
    ours.push_back(a);
    if (have_ref) theirs.push_back(b);
    state.SetIterationTime(a);
  }
  double mine = Median(ours);
  state.counters["zlua_s"] = mine;
  if (!have_ref) return;
  double reference = Median(theirs);
  state.counters["lua51_s"] = reference;
  state.counters["ratio"] = reference > 0 ? mine / reference : 0;
}

void BM_Fib32(benchmark::State& s) { RunScript(s, "fib.lua"); }
void BM_BinaryTrees16(benchmark::State& s) { RunScript(s, "binary_trees.lua"); }
void BM_NBody1M(benchmark::State& s) { RunScript(s, "nbody.lua"); }
void BM_StringBuild(benchmark::State& s) { RunScript(s, "strings.lua"); }
void BM_MethodsClosures(benchmark::State& s) { RunScript(s, "methods.lua"); }
void BM_Patterns(benchmark::State& s) { RunScript(s, "patterns.lua"); }

BENCHMARK(BM_Fib32)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryTrees16)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NBody1M)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringBuild)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MethodsClosures)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Patterns)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
