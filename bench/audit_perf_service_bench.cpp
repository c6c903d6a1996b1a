// The audit performance page of the main window against a real vazez whose audit store holds 90
// days of samples and background sessions (retention 90), written through internal/audit before
// the service starts: every day one run of the program sampled every 5 s for --hours hours
// (default 4) with eight processes and plugins, its last hour a background session without the
// window (completed; today's still active). Drawn headless at 1x, 1280 x 900, on the real clock:
//
//  - the service's two answers for "90d" and for a custom range over the 90 days, asked
//    directly through the page's service (GET /v1/audit/perf and the background summary and
//    sessions, decoded);
//  - the window selected ("90d", "7d" in turn; the custom range applied) to the first frame that
//    shows the new answers;
//  - a settled frame of the loaded "90d" page and frames while the pointer moves over its CPU
//    chart (p95 under 8 ms at 1x is the aim).
//
//   zuvi_audit_perf_service_bench [--dir=/tmp] [--runs=40] [--hours=4]
//
// vazez is taken from the benchmark's own directory. Prints p50, p95 and the maximum in
// milliseconds; asserts nothing.

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_load.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_seed_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_service.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_view.h"
#include "app/desktop/internal/desktopui/workspaces/audit/service.h"
#include "app/desktop/internal/desktopui/workspaces/audit/workspace.h"
#include "base/context.h"
#include "bench/bench_window.h"
#include "bench/service_bench_util.h"
#include "internal/audit/audit.h"

namespace {

namespace fs = std::filesystem;
namespace du = zuvi::desktopui;
using zuvi::bench::BenchWindow;
using zuvi::bench::Timings;

constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kIntervalMs = 5000;
constexpr int kDays = 90;

struct Args {
  fs::path dir = fs::temp_directory_path();
  int runs = 40;
  int hours = 4;
};

Args ParseArgs(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string_view s = argv[i];
    if (s.starts_with("--dir=")) a.dir = std::string(s.substr(6));
    if (s.starts_with("--runs=")) a.runs = std::stoi(std::string(s.substr(7)));
    if (s.starts_with("--hours=")) a.hours = std::max(2, std::stoi(std::string(s.substr(8))));
  }
  return a;
}

double MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Writes the 90 days into the profile's audit store; returns the samples written, or -1.
int64_t SeedAudit(const fs::path& dir, int hours) {
  zuvi::base::Result<int64_t> written =
      du::audit::testing::SeedPerfAudit(dir.string(), {.days = kDays,
                                                       .run_ms = hours * kHourMs,
                                                       .background_ms = kHourMs,
                                                       .interval_ms = kIntervalMs,
                                                       .now_ms = NowMs()});
  if (!written) {
    fmt::print(stderr, "audit: {}\n", written.error().message());
    return -1;
  }
  return *written;
}

// The page shows the answers of the model's current query: nothing in flight, both answers in.
bool Shown(const du::audit::PerfModel& m, uint64_t after_seq) {
  const du::audit::PerfState& s = m.s;
  return s.request_seq > after_seq && !s.loading && s.loaded && s.background_loaded && !s.failed;
}

// Changes the page's query with change and times it to the first frame showing the answers.
bool TimeQuery(BenchWindow& w, du::audit::PerfModel& m, const std::function<void()>& change,
               Timings& ms) {
  const uint64_t seq = m.s.request_seq;
  const auto t0 = std::chrono::steady_clock::now();
  change();
  if (!w.FramesUntil([&] { return Shown(m, seq); }, 60'000)) return false;
  ms.Add(MsSince(t0));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = ParseArgs(argc, argv);
  const fs::path dir = zuvi::bench::FreshDir(args.dir / "zuvi_audit_perf_service_bench");
  if (!zuvi::bench::WritePrivateConfig(dir)) return 1;
  const auto seed_t0 = std::chrono::steady_clock::now();
  const int64_t samples = SeedAudit(dir, args.hours);
  if (samples < 0) return 1;
  fmt::print("audit store: {} days, {} samples, {} sessions, written in {:.1f} s\n", kDays, samples,
             kDays, MsSince(seed_t0) / 1000);
  const fs::path exe = fs::path(argv[0]).parent_path() / "vazez";
  zuvi::bench::Service service = zuvi::bench::Service::Start(exe, dir);
  if (!service.ok()) return 1;
  const auto ctx = zuvi::base::Context::Background();

  // The service's answers alone, as the page's job asks them.
  {
    auto perf = du::audit::NewApiPerfService(zuvi::api::Client(service.socket()));
    const int64_t now = NowMs();
    Timings plugin, background;
    for (int i = 0; i < args.runs; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      auto r = perf->PluginPerf(ctx, {.window = "90d", .runtime = "all"});
      if (!r) {
        fmt::print(stderr, "plugin perf: {}\n", r.error().message());
        return 1;
      }
      plugin.Add(MsSince(t0));
      t0 = std::chrono::steady_clock::now();
      auto b = perf->BackgroundPerf(ctx, now - kDays * kDayMs, now, 100);
      if (!b) {
        fmt::print(stderr, "background perf: {}\n", b.error().message());
        return 1;
      }
      background.Add(MsSince(t0));
      if (i == 0) {
        fmt::print("  90d: {} buckets, {} series, {} sessions\n", r->timestamps_ms.size(),
                   r->plugins.size(), b->sessions.size());
      }
    }
    plugin.Print("GET /v1/audit/perf 90d, decoded");
    background.Print("background summary and sessions 90d, decoded");
  }

  BenchWindow w(service.socket(), {1280, 900});
  du::ViewState& v = w.view();
  auto model = std::make_shared<du::audit::PerfModel>(
      du::audit::NewApiPerfService(zuvi::api::Client(service.socket())));
  // The window's audit page, with this model for its performance entry.
  w.shell().Add(du::audit::NewAuditWorkspace(
      {.service = du::audit::NewApiAuditService(zuvi::api::Client(service.socket())),
       .perf = du::audit::NewPerfHooks(model)}));
  if (!w.FramesUntil([&] { return w.desktop().HistoryReady(); })) {
    fmt::print(stderr, "the window did not load\n");
    return 1;
  }
  if (!w.ClickNamed(zuvi::gui::Role::kButton, "审计日志")) {
    fmt::print(stderr, "no audit page in the rail\n");
    return 1;
  }
  {
    const uint64_t seq = model->s.request_seq;
    const auto t0 = std::chrono::steady_clock::now();
    if (!w.FramesUntil([&] { return w.ClickAnyNamed("性能统计"); }) ||
        !w.FramesUntil([&] { return Shown(*model, seq); }, 60'000)) {
      fmt::print(stderr, "the performance page did not load\n");
      return 1;
    }
    fmt::print("performance page opened ({}) to its first full frame: {:.1f} ms\n", model->s.window,
               MsSince(t0));
  }

  Timings ninety, seven, custom;
  int failed = 0;
  for (int i = 0; i < args.runs; ++i) {
    if (!TimeQuery(
            w, *model, [&] { du::audit::SelectAuditPerfWindow(v, model, "90d"); }, ninety)) {
      ++failed;
    }
    if (!TimeQuery(
            w, *model, [&] { du::audit::SelectAuditPerfWindow(v, model, "7d"); }, seven)) {
      ++failed;
    }
  }
  const int64_t now = NowMs();
  for (int i = 0; i < args.runs; ++i) {
    if (!TimeQuery(
            w, *model,
            [&] {
              model->s.custom_from =
                  du::audit::testing::LocalMinute(now - kDays * kDayMs + (i % 2) * 60'000);
              model->s.custom_until = du::audit::testing::LocalMinute(now);
              du::audit::ApplyAuditPerfCustomRange(v, model);
            },
            custom)) {
      ++failed;
    }
  }
  ninety.Print("window \"90d\" selected to its frame");
  seven.Print("window \"7d\" selected to its frame");
  custom.Print("custom 90-day range applied to its frame");
  if (failed > 0) fmt::print("  {} changes did not show within 60 s\n", failed);

  // The loaded "90d" page: settled frames, then the pointer over the CPU chart.
  if (!TimeQuery(
          w, *model, [&] { du::audit::SelectAuditPerfWindow(v, model, "90d"); }, ninety)) {
    return 1;
  }
  fmt::print("  90d page: {} buckets, {} series, {} sessions\n", model->s.data.timestamps_ms.size(),
             model->s.data.plugins.size(), model->s.background.sessions.size());
  Timings settled, hover;
  for (int i = 0; i < 200; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    w.Frame();
    settled.Add(MsSince(t0));
  }
  settled.Print("settled frame, 90d");
  std::optional<zuvi::gui::Rect> chart = w.screen().Bounds("chart");
  if (!chart) {
    fmt::print("no chart on the page\n");
    return 0;
  }
  for (int i = 0; i < 400; ++i) {
    float x = chart->x + 38 + static_cast<float>(i % 97) / 96 * (chart->w - 50);
    w.screen().MovePointer({x, chart->y + 60});
    const auto t0 = std::chrono::steady_clock::now();
    w.Frame();
    hover.Add(MsSince(t0));
  }
  hover.Print("frame under a moving pointer, 90d chart");
  return 0;
}
