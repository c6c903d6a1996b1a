// The main window's live model over a real vazez whose profile holds the benchmark history
// (bench/history_bench_data.h, 100,000 items), the window drawn headless at 1x on the real clock
// at 1100 x 720:
//
//  - first paint: a new main window (live model, shell and every workspace) over the running
//    service, framed until its first history frame (the frame that fires OnFirstHistoryFrame).
//    Reported: from building the window to that frame, and from the poll that applied the first
//    page to the end of the frame that painted it;
//  - memory: the heap in use (malloc's count) and the resident set of this process before a
//    window is built (after the first-paint runs, so fonts and the library's caches are warm),
//    after the first page, after paging the window on to its 500 rows, and after its last row is
//    selected and the details of the rows in view and around them have arrived.
//
//   zuvi_live_model_bench [--items=100000] [--dir=/tmp] [--runs=30] [--reuse]
//
// Seeding 100,000 items takes minutes: --reuse keeps the profile an earlier run seeded. vazez is
// taken from the benchmark's own directory. Prints p50, p95 and the maximum in milliseconds and
// the memory in MiB; asserts nothing.

#include <fmt/format.h>
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/live/live_browsing.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"
#include "app/desktop/internal/desktopui/live/live_state.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "bench/bench_window.h"
#include "bench/history_bench_data.h"
#include "bench/service_bench_util.h"

namespace {

namespace fs = std::filesystem;
namespace du = zuvi::desktopui;
using Clock = std::chrono::steady_clock;
using zuvi::bench::BenchWindow;
using zuvi::bench::Timings;

double MsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Memory {
  double heap_mib = 0;      // bytes malloc has handed out and not had back
  double resident_mib = 0;  // the resident set
};

Memory MemoryNow() {
  malloc_trim(0);
  Memory m;
  m.heap_mib = static_cast<double>(mallinfo2().uordblks) / (1 << 20);
  std::ifstream statm("/proc/self/statm");
  double pages = 0, resident = 0;
  if (statm >> pages >> resident) m.resident_mib = resident * 4096 / (1 << 20);
  return m;
}

void PrintMemory(std::string_view what, const Memory& m, const Memory& base) {
  fmt::print("{:<52} heap {:8.1f} MiB (+{:6.1f})   resident {:8.1f} MiB (+{:6.1f})\n", what,
             m.heap_mib, m.heap_mib - base.heap_mib, m.resident_mib,
             m.resident_mib - base.resident_mib);
}

// One new window to its first history frame; false when it does not come within 30 s.
bool TimeFirstPaint(const std::string& socket, Timings& to_frame, Timings& applied_to_painted) {
  const Clock::time_point t0 = Clock::now();
  BenchWindow w(socket, {1100, 720});
  std::optional<Clock::time_point> applied, painted;
  w.SetBeforeDraw([&] {
    if (!applied && w.view().live->loaded) applied = Clock::now();
  });
  w.desktop().OnFirstHistoryFrame([&] { painted = Clock::now(); });
  if (!w.FramesUntil([&] { return painted.has_value(); }) || !applied) return false;
  to_frame.Add(MsBetween(t0, *painted));
  applied_to_painted.Add(MsBetween(*applied, *painted));
  return true;
}

// No read of the live model is out: history, details and the side reads have all come back.
bool Quiet(const du::ViewState& v) {
  const du::LiveState& live = *v.live;
  return !live.loading && !live.detail_busy && live.detail_reads.empty();
}

}  // namespace

int main(int argc, char** argv) {
  auto args = zuvi::bench::ParseHistoryBenchArgs(argc, argv);
  bool reuse = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--reuse") reuse = true;
  }
  if (args.runs == 200) args.runs = 30;  // each run builds a window and waits on the service
  const fs::path dir = args.dir / "zuvi_live_model_bench";
  if (!zuvi::bench::SeededProfile(dir, args.items, reuse)) return 1;
  const fs::path exe = fs::path(argv[0]).parent_path() / "vazez";
  zuvi::bench::Service service = zuvi::bench::StartSeeded(exe, dir, args.items);
  if (!service.ok()) return 1;
  fmt::print("history of {} items\n", args.items);

  {
    Timings to_frame, applied_to_painted;
    for (int r = 0; r < args.runs; ++r) {
      if (!TimeFirstPaint(service.socket(), to_frame, applied_to_painted)) {
        fmt::print(stderr, "run {}: no first history frame within 30 s\n", r);
        return 1;
      }
    }
    to_frame.Print("new window to its first history frame");
    applied_to_painted.Print("first page applied to painted");
  }

  const Memory base = MemoryNow();
  PrintMemory("before the window", base, base);
  {
    BenchWindow w(service.socket(), {1100, 720});
    du::ViewState& v = w.view();
    if (!w.FramesUntil([&] { return w.desktop().HistoryReady() && Quiet(v); })) {
      fmt::print(stderr, "the first page did not settle\n");
      return 1;
    }
    PrintMemory(fmt::format("first page ({} rows, {} details)", v.live->items.size(),
                            v.live->details.size()),
                MemoryNow(), base);

    // On to the window's last rows, as the list asks when its end comes into view.
    while (du::LiveHistoryRows(v).entries.size() < static_cast<size_t>(du::kHistoryWindowMax)) {
      const size_t before = du::LiveHistoryRows(v).entries.size();
      const int count = static_cast<int>(before);
      du::BrowseRange(v, count - 1, count - 1, count);
      if (!w.FramesUntil(
              [&] { return du::LiveHistoryRows(v).entries.size() > before && Quiet(v); })) {
        fmt::print(stderr, "paging stopped at {} rows\n", before);
        return 1;
      }
    }
    PrintMemory(fmt::format("{} rows ({} details)", v.live->items.size(), v.live->details.size()),
                MemoryNow(), base);

    du::SelectEntry(v, du::LiveHistoryRows(v).entries.back().id);  // the list moves to it
    if (!w.FramesUntil([&] { return v.live->details.contains(du::SelectedID(v)) && Quiet(v); })) {
      fmt::print(stderr, "the details did not arrive\n");
      return 1;
    }
    for (int i = 0; i < 30; ++i) w.Frame();
    PrintMemory(fmt::format("{} rows, the last selected ({} details)", v.live->items.size(),
                            v.live->details.size()),
                MemoryNow(), base);
  }
  PrintMemory("the window closed", MemoryNow(), base);
  service.Stop();
  return 0;
}
