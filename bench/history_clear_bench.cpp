// Clearing the whole history as the storage page's "clear all" does (ClearHistorySnapshot over
// the local API of a real vazez): the snapshot listed in pages of 200, then the items deleted at
// their revisions in batches of up to 100,000 (POST /v1/history/deletions). The profile holds
// the benchmark history (bench/history_bench_data.h, 100,000 items by default); it is seeded once
// and copied for each run, since a run empties it.
//
//   zuvi_history_clear_bench [--items=100000] [--dir=/tmp] [--runs=1] [--reuse] [--window]
//
// --window clears through the main window instead, as a user does: the history page is open
// (headless, 1x, on the real clock) and draws its frames while the live model's clear job runs,
// from ClearAllHistory to the job's end. --reuse keeps the seed an earlier run left in the
// directory. vazez is taken from the
// benchmark's own directory. Prints each run's total time and items per second, and checks that
// the service then lists no item (GET /v1/history) and, once it stopped, that no database file of
// the profile still holds a text every seeded history has; exits 1 when a run fails or leaves
// items or that text.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/live/clear_history.h"
#include "app/desktop/internal/desktopui/live/live_client.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "base/fs.h"
#include "bench/bench_window.h"
#include "bench/history_bench_data.h"
#include "bench/service_bench_util.h"
#include "internal/localapi/localapi.h"

namespace {

namespace fs = std::filesystem;

// The items the service lists from the start, at most limit.
size_t Listed(const std::string& socket, int64_t limit) {
  zuvi::api::Client client(socket);
  zuvi::api::HistoryQuery q;
  q.limit = limit;
  auto page = client.QueryHistory(zuvi::base::Context::Background(), q);
  return page.ok() ? page->items.size() : SIZE_MAX;
}

// Clears through the main window's live model with the history page drawing; the outcome as the
// job left it (the window shows it in its toast), or an error when the job did not end in time.
zuvi::desktopui::ClearOutcome ClearThroughTheWindow(const std::string& socket, int64_t items) {
  zuvi::bench::BenchWindow w(socket, {1100, 720});
  zuvi::desktopui::ViewState& v = w.view();
  zuvi::desktopui::ClearOutcome out;
  if (!w.FramesUntil(
          [&] { return w.desktop().HistoryReady() && !LiveHistoryRows(v).entries.empty(); })) {
    out.error = zuvi::base::Error("the history did not load");
    return out;
  }
  for (int i = 0; i < 30; ++i) w.Frame();  // the page's other reads arrive
  zuvi::desktopui::ClearAllHistory(v);
  if (!v.live->clearing_history) {
    out.error = zuvi::base::Error("the clear did not start");
    return out;
  }
  if (!w.FramesUntil([&] { return !v.live->clearing_history; },
                     zuvi::desktopui::kClearHistoryTimeoutMs + 10'000)) {
    out.error = zuvi::base::Error("the clear did not end");
  }
  out.total = static_cast<int>(items);
  out.deleted = static_cast<int>(items - zuvi::bench::HeldItems(socket));
  return out;
}

// The history's database files in the profile (zuvi.db, the short-term index's zuvi.short.db and
// their logs) that hold text anywhere in their bytes.
std::vector<std::string> FilesHolding(const fs::path& dir, std::string_view text) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file() || !name.starts_with("zuvi.") ||
        name.find(".db") == std::string::npos) {
      continue;
    }
    auto bytes = zuvi::base::ReadFile(e.path().string(), e.file_size() + 1);
    if (bytes && bytes->find(text) != std::string::npos) out.push_back(name);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  auto args = zuvi::bench::ParseHistoryBenchArgs(argc, argv);
  bool reuse = false, window = false;
  for (int i = 1; i < argc; ++i) {
    reuse |= std::string_view(argv[i]) == "--reuse";
    window |= std::string_view(argv[i]) == "--window";
  }
  if (args.runs == 200) args.runs = 1;  // one run clears the whole history
  const fs::path seed = args.dir / "zuvi_history_clear_bench_seed";
  if (!zuvi::bench::SeedProfileOnce(seed, args.items, reuse)) return 1;
  const fs::path exe = fs::path(argv[0]).parent_path() / "vazez";
  const fs::path dir = args.dir / "zuvi_history_clear_bench";
  int failed = 0;
  for (int run = 0; run < args.runs; ++run) {
    zuvi::bench::CopyProfile(seed, dir);
    zuvi::bench::Service service = zuvi::bench::Service::Start(exe, dir);
    if (!service.ok()) return 1;
    if (const int64_t held = zuvi::bench::HeldItems(service.socket()); held != args.items) {
      fmt::print(stderr, "the service holds {} of the {} items seeded\n", held, args.items);
      return 1;
    }
    auto client = zuvi::desktopui::NewApiLiveClient(zuvi::api::Client(service.socket()));
    auto [ctx, cancel] = zuvi::base::WithTimeout(zuvi::base::Context::Background(),
                                                 zuvi::desktopui::kClearHistoryTimeoutMs);
    const auto t0 = std::chrono::steady_clock::now();
    zuvi::desktopui::ClearOutcome out = window
                                            ? ClearThroughTheWindow(service.socket(), args.items)
                                            : zuvi::desktopui::ClearHistorySnapshot(ctx, *client);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const size_t left = Listed(service.socket(), 10);
    fmt::print(
        "clear all of {} items: {:.1f} s ({:.0f} items/s), {} deleted of {}{}; "
        "GET /v1/history then lists {} items\n",
        args.items, s, out.deleted / s, out.deleted, out.total,
        out.error ? ", failed: " + out.error->message() : "", left);
    service.Stop();
    // A text that about one item in ten holds (bench/history_bench_data.h).
    const std::vector<std::string> holding = FilesHolding(dir, "剪贴板");
    fmt::print("database files still holding deleted text: {}\n",
               holding.empty() ? "none" : fmt::format("{}", fmt::join(holding, ", ")));
    if (out.error || out.deleted != args.items || left != 0 || !holding.empty()) ++failed;
  }
  fs::remove_all(dir);
  return failed == 0 ? 0 : 1;
}
