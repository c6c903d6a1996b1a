// The Lua VM against the reference interpreter: each benchmark script is run by zlua (with an
// execution budget attached, as plugins run) and, when it is installed, by lua5.1, alternating in
// the same rounds (the order swapped every round, so a load that rises or falls over a round
// weighs on both alike).
//
// Each run is timed by the processor time its process used (user and system, as bash's `time`
// reports it to the millisecond), which a loaded machine disturbs far less than the wall clock:
// waiting for a processor is not counted. Counters:
//   zlua_s, lua51_s   median processor seconds of each
//   ratio             median of the rounds' ratios (zlua / lua5.1): the figure to read
//   ratio_lo/ratio_hi the rounds' ratios at the first and third quartile: the spread
//   wall_ratio        ratio of the median wall-clock times, for comparison
// ZUVI_LUA_BENCH_ROUNDS sets the rounds of every workload (default 11).
//
// Figures, Release, budget on, 7 rounds, ratio (quartiles of the rounds' ratios), on a shared
// machine with a load average of 29 to 42 on eight cores and little free memory; "before" is the
// interpreter before the in-place array read, the A field taken where used, default-initialised
// objects, the inline collection check and single-load upvalues, "after" with them:
//                      before             after
//   fib               1.10 (0.96-1.37)   0.87 (0.83-0.95)
//   binary-trees      0.76 (0.74-0.83)   0.90 (0.79-0.90)
//   n-body            1.00 (0.91-1.13)   0.82 (0.78-1.01)
//   strings           0.36 (0.29-0.42)   0.32 (0.26-0.35)
//   methods/closures  0.71 (0.63-0.87)   0.82 (0.78-0.88)
//   patterns          0.77 (0.71-0.96)   0.66 (0.61-0.71)
// At this load single workloads move by a third either way between runs. Machine instructions
// (callgrind, shortened scripts), zlua / lua5.1, which no load disturbs, before -> after: fib
// 0.95 -> 0.91, binary-trees 1.03 -> 0.99, n-body 0.87 -> 0.84, methods/closures 0.75 -> 0.73
// (the closures alone 0.70 -> 0.68).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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

int Rounds() {
  const char* env = std::getenv("ZUVI_LUA_BENCH_ROUNDS");
  int n = env != nullptr ? std::atoi(env) : 0;
  return n > 0 ? n : 11;
}

struct Timing {
  double cpu = -1;  // user + system seconds; negative when the run failed
  double wall = 0;
};

// Runs cmd (its output discarded) under bash's `time`, whose report lands in report_file.
Timing TimeCommand(const std::string& cmd, const fs::path& report_file) {
  std::string line =
      "bash -c 'TIMEFORMAT=\"%3U %3S\"; time " + cmd + " >/dev/null' 2>" + report_file.string();
  auto start = std::chrono::steady_clock::now();
  int rc = std::system(line.c_str());
  auto end = std::chrono::steady_clock::now();
  Timing t;
  if (rc != 0) return t;
  t.wall = std::chrono::duration<double>(end - start).count();
  std::ifstream in(report_file);
  std::string last, l;
  while (std::getline(in, l)) {
    if (!l.empty()) last = l;
  }
  std::istringstream fields(last);
  double user = 0, sys = 0;
  if (fields >> user >> sys) t.cpu = user + sys;
  return t;
}

// The value at fraction q of the sorted values (linear between neighbours).
double Quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  double at = q * static_cast<double>(v.size() - 1);
  size_t lo = static_cast<size_t>(at);
  size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

void RunScript(benchmark::State& state, const char* script) {
  std::string path = (ScriptDir() / script).string();
  std::string zlua = ZluaPath().string() + " --budget " + path;
  std::error_code ec;
  const bool have_ref = fs::exists(kReference, ec);
  std::string ref = std::string(kReference) + " " + path;
  fs::path report =
      fs::temp_directory_path() / ("zuvi_lua_vm_bench_" + std::string(script) + ".time");
  std::vector<double> ours, theirs, ours_wall, theirs_wall, ratios;
  bool ref_first = false;
  for (auto _ : state) {
    Timing a, b;
    if (ref_first && have_ref) b = TimeCommand(ref, report);
    a = TimeCommand(zlua, report);
    if (!ref_first && have_ref) b = TimeCommand(ref, report);
    ref_first = !ref_first;
    if (a.cpu < 0 || (have_ref && b.cpu < 0)) {
      fs::remove(report, ec);
      state.SkipWithError("a run failed (is zlua built?)");
      return;
    }
    ours.push_back(a.cpu);
    ours_wall.push_back(a.wall);
    if (have_ref) {
      theirs.push_back(b.cpu);
      theirs_wall.push_back(b.wall);
      ratios.push_back(b.cpu > 0 ? a.cpu / b.cpu : 0);
    }
    state.SetIterationTime(a.cpu);
  }
  fs::remove(report, ec);
  state.counters["zlua_s"] = Quantile(ours, 0.5);
  if (!have_ref) return;
  state.counters["lua51_s"] = Quantile(theirs, 0.5);
  state.counters["ratio"] = Quantile(ratios, 0.5);
  state.counters["ratio_lo"] = Quantile(ratios, 0.25);
  state.counters["ratio_hi"] = Quantile(ratios, 0.75);
  double ref_wall = Quantile(theirs_wall, 0.5);
  state.counters["wall_ratio"] = ref_wall > 0 ? Quantile(ours_wall, 0.5) / ref_wall : 0;
}

void BM_Fib32(benchmark::State& s) { RunScript(s, "fib.lua"); }
void BM_BinaryTrees16(benchmark::State& s) { RunScript(s, "binary_trees.lua"); }
void BM_NBody1M(benchmark::State& s) { RunScript(s, "nbody.lua"); }
void BM_StringBuild(benchmark::State& s) { RunScript(s, "strings.lua"); }
void BM_MethodsClosures(benchmark::State& s) { RunScript(s, "methods.lua"); }
void BM_Patterns(benchmark::State& s) { RunScript(s, "patterns.lua"); }

void Register() {
  const int rounds = Rounds();
  for (auto [name, fn] :
       {std::pair{"BM_Fib32", &BM_Fib32}, std::pair{"BM_BinaryTrees16", &BM_BinaryTrees16},
        std::pair{"BM_NBody1M", &BM_NBody1M}, std::pair{"BM_StringBuild", &BM_StringBuild},
        std::pair{"BM_MethodsClosures", &BM_MethodsClosures},
        std::pair{"BM_Patterns", &BM_Patterns}}) {
    benchmark::RegisterBenchmark(name, fn)->UseManualTime()->Iterations(rounds)->Unit(
        benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
