// The CPU a large text copy that is not valid UTF-8 costs the service before it is stored: the
// watcher's repair of 22 MiB of invalid bytes into 66 MiB of U+FFFD (each byte tripled, as a
// UTF8_STRING of 0xFF bytes gives), and the check of the repaired text that taking it in makes.
// The tests' 60 MiB capture spends most of its time here in a sanitized build.
//
//   zuvi_capture_repair_bench [--benchmark_filter=...]
//
// Its figures mean something only in a Release tree (build/reltest).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "platform/clipboard/formats.h"

namespace {

namespace clip = zuvi::platform::clipboard;

constexpr size_t kMiB = size_t{1} << 20;

std::vector<uint8_t> InvalidText(size_t mib) {
  std::vector<uint8_t> bytes(mib * kMiB, 0xFF);
  const std::string_view head = "invalid ";
  std::copy(head.begin(), head.end(), bytes.begin());
  return bytes;
}

// The watcher's repair of a text part, as read.
void BM_RepairInvalidText(benchmark::State& state) {
  const std::vector<uint8_t> given = InvalidText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<uint8_t> bytes = given;
    state.ResumeTiming();
    const clip::TextRepair how = clip::RepairText(bytes, false);
    benchmark::DoNotOptimize(how);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * given.size()));
}
BENCHMARK(BM_RepairInvalidText)->Arg(22)->Unit(benchmark::kMillisecond);

// The check that the repaired text is valid UTF-8, on its 66 MiB.
void BM_ValidUTF8OfRepairedText(benchmark::State& state) {
  std::vector<uint8_t> bytes = InvalidText(static_cast<size_t>(state.range(0)));
  (void)clip::RepairText(bytes, false);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (auto _ : state) benchmark::DoNotOptimize(zuvi::base::ValidUTF8(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ValidUTF8OfRepairedText)->Arg(22)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
