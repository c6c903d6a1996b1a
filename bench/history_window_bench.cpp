// The history page of the main window against a real vazez whose profile holds the benchmark
// history (bench/history_bench_data.h, 100,000 items; every item also carries one of 48 tags),
// drawn headless at 1x on the real clock in a 1100 x 720 window:
//
//  - a settled frame of the page (what every frame below costs at least);
//  - opening an item's details: the selection moved (a click on another visible row, inside the
//    prefetch window around the visible rows; End and Home, outside it) to the first frame that
//    shows its full content (its detail loaded before the frame, no loading preview drawn), with
//    the frames that took;
//  - searching: the keystroke that completes a term of 1, 2 or 4 characters (Chinese and
//    English; the term's earlier characters typed and settled first) to the first frame that
//    shows the service's results for it;
//  - the suggestion counts: the tag operator "#" typed to the first frame whose first 32 tag
//    suggestions all show their counts;
//  - scrolling: one wheel step over the history per 60 Hz frame, down through the history as its
//    pages arrive from the service, in the list and in the card grid, the whole window drawn
//    (sidebar, toolbar, list or grid, details) beside the list or grid drawn alone in a window of
//    the size it has in the main window; then the frames of an idle window: the frames it asks
//    for until what the last change started is over, a frame drawn with nothing new, and the
//    frames the window's scheduler asks for while nothing happens;
//  - the layout switch, list to grid and back, and a second of scrolling the list and the grid
//    (a wheel step every 16 ms), as the window's loop draws them: the frames the window asks for
//    until it asks for none, how long that takes, and the UI thread's processor time.
//
//   zuvi_history_window_bench [--items=100000] [--dir=/tmp] [--runs=60]
//   [--only=detail|search|counts|scroll|idle|loop] [--reuse]
//
// --only=idle draws only the idle window's frames, --runs times over (for a profiler); --only=loop
// only the layout switch and the scrolling as the window's loop draws them, --runs / 6 times each.
//
// Seeding 100,000 items takes minutes: --reuse keeps the profile an earlier run seeded in the
// directory (else it seeds one), and stops when the service holds fewer items than asked for. The
// profile turns the history's cleanup off: the seeded items are years old, and the retention
// would delete them, a batch at every start and sweep of the service.
//
// Each counts run first forgets the counts the run before it brought, as a new result does.
// vazez is taken from the benchmark's own directory. Prints p50, p95 and the maximum in
// milliseconds; asserts nothing.

#include <fmt/format.h>

#include <time.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/live/history_rows.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/list.h"
#include "app/desktop/internal/desktopui/workspaces/history/search/field.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/commands.h"
#include "base/clock.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "bench/bench_window.h"
#include "bench/history_bench_data.h"
#include "bench/service_bench_util.h"
#include "internal/localapi/localapi.h"

namespace {

namespace fs = std::filesystem;
namespace du = zuvi::desktopui;
namespace gui = zuvi::gui;
using zuvi::bench::BenchWindow;
using zuvi::bench::Timings;

constexpr int kTagCount = 48;
constexpr size_t kCountedSuggestions = 32;

std::string TagOf(int64_t n) {
  const int k = static_cast<int>(n % kTagCount);
  return k % 2 == 0 ? fmt::format("标签{:02}", k) : fmt::format("tag{:02}", k);
}

double MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Whether the frame about to be drawn shows the selected item's full content: what the frame
// draws is the state after the live model's poll, so this is read just before drawing.
class DetailWatch {
 public:
  explicit DetailWatch(BenchWindow& w) : w_(w) {
    w.SetBeforeDraw([this] {
      const du::ViewState& v = w_.view();
      const du::LiveState& live = *v.live;
      drawn_selection_ = du::SelectedID(v);
      drawn_loaded_ = !du::SelectedID(v).empty() && !live.detail_busy &&
                      live.details.contains(du::SelectedID(v));
    });
  }
  ~DetailWatch() { w_.SetBeforeDraw(nullptr); }
  // The last frame drew the full content of the item that is selected now: loaded before the
  // frame, and the pane drew no loading preview.
  bool Shown() const {
    return drawn_loaded_ && drawn_selection_ == du::SelectedID(w_.view()) &&
           !w_.screen().Bounds("loading-preview") && w_.screen().Bounds("detail-body");
  }

 private:
  BenchWindow& w_;
  std::string drawn_selection_;
  bool drawn_loaded_ = false;
};

// The bounds of the history list's rows wholly in view, top to bottom (the sidebar's lists
// have items too).
std::vector<zuvi::gui::Rect> VisibleRows(BenchWindow& w) {
  std::vector<zuvi::gui::Rect> out;
  zuvi::gui::AccessibleTree tree = w.screen().Accessibility();
  const zuvi::gui::AccessibleNode* list = tree.FindNamed(zuvi::gui::Role::kList, "历史条目");
  std::optional<zuvi::gui::Rect> view =
      list != nullptr ? w.screen().ui().BoundsOf(list->id) : std::nullopt;
  if (!view) return out;
  for (const zuvi::gui::AccessibleNode& n : tree.nodes) {
    if (n.role != zuvi::gui::Role::kListItem) continue;
    std::optional<zuvi::gui::Rect> r = w.screen().ui().BoundsOf(n.id);
    if (!r || r->h <= 0 || r->x < view->x || r->x + r->w > view->x + view->w) continue;
    // Rows under the pinned date header are left out with the partly visible ones.
    if (r->y < view->y + 40 || r->y + r->h > view->y + view->h) continue;
    out.push_back(*r);
  }
  return out;
}

// Selects with select and times the frames until the newly selected item's full content is
// drawn; adds the time to ms and the frames it took to frames (a run that did not move the
// selection or did not finish within 10 s is left out and counted in *missed).
void TimeDetailOpen(BenchWindow& w, const DetailWatch& watch, const std::function<void()>& select,
                    Timings& ms, Timings& frames, int* missed) {
  const std::string before = du::SelectedID(w.view());
  const auto t0 = std::chrono::steady_clock::now();
  select();
  int drawn = 0;
  bool ok = w.FramesUntil([&] { return du::SelectedID(w.view()) != before && watch.Shown(); },
                          10'000, &drawn);
  if (!ok) {
    ++*missed;
    return;
  }
  ms.Add(MsSince(t0));
  frames.Add(drawn);
}

// The live model shows the results of the search as it stands.
bool Settled(BenchWindow& w) {
  const du::ViewState& v = w.view();
  return !v.live->loading && du::LiveQueryKey(v) == v.live->displayed_key;
}

// Empties the search field (select all, delete) and waits until the unfiltered history shows.
bool ClearSearch(BenchWindow& w) {
  w.screen().PressKey(zuvi::gui::KeyCode::kA, zuvi::gui::kModCtrl);
  w.Frame();
  w.screen().PressKey(zuvi::gui::KeyCode::kBackspace);
  return w.FramesUntil([&] { return du::CurrentSearch(w.view()).text.empty() && Settled(w); });
}

// Types term into the focused search field: everything but its last character first, settled,
// then the last one timed to the first frame showing the service's results for the term.
bool TimeSearchKeystroke(BenchWindow& w, std::string_view term, Timings& ms) {
  if (!ClearSearch(w)) return false;
  size_t last = term.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(term[last]) & 0xC0) == 0x80) --last;
  if (last > 0) {
    w.screen().TypeText(term.substr(0, last));
    if (!w.FramesUntil([&] { return Settled(w); })) return false;
  }
  const std::string before = du::LiveQueryKey(w.view());
  const auto t0 = std::chrono::steady_clock::now();
  w.screen().TypeText(term.substr(last));
  if (!w.FramesUntil([&] {
        return du::LiveQueryKey(w.view()) != before && Settled(w) &&
               du::CurrentSearch(w.view()).text == term;
      })) {
    return false;
  }
  ms.Add(MsSince(t0));
  return true;
}

// How many of the first 32 suggestion rows show their count, and how many rows there are.
std::pair<size_t, size_t> CountedSuggestions(const du::ViewState& v) {
  du::search::Suggestions s = du::search::SuggestionRows(v);
  size_t n = std::min(s.rows.size(), kCountedSuggestions), known = 0;
  for (size_t i = 0; i < n; ++i) known += s.rows[i].Detail.empty() ? 0 : 1;
  return {known, s.rows.size()};
}

// The processor time the calling thread has used, in milliseconds.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// What the frames of a run cost: wall and thread processor time of the whole frame (the live
// model's poll included), and the gui's phases.
struct FrameCosts {
  Timings wall, cpu, build, layout, paint, laid_out;
  int copied = 0;

  template <typename Fn>
  gui::FrameStats Time(Fn&& frame) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = ThreadCpuMs();
    gui::FrameStats s = frame();
    cpu.Add(ThreadCpuMs() - c0);
    wall.Add(MsSince(t0));
    build.Add(static_cast<double>(s.build_ns) / 1e6);
    layout.Add(static_cast<double>(s.layout_ns) / 1e6);
    paint.Add(static_cast<double>(s.paint_ns) / 1e6);
    laid_out.Add(static_cast<double>(s.laid_out));
    copied += s.copied.has_value();
    return s;
  }
  void Print(std::string_view name) {
    wall.Print(name);
    cpu.Print("  processor time of the UI thread");
    build.Print("  build");
    layout.Print("  layout and prepare");
    paint.Print("  damage and paint");
    laid_out.Print("  nodes laid out afresh (as ms: nodes)");
    fmt::print("  {} of {} frames moved the shown rows by copying their pixels\n", copied,
               wall.ms.size());
  }
};

// Scrolls with one wheel step at `at` per 60 Hz frame for `frames` frames, down through the
// history (up again from its end), each frame drawn by frame(); the frames' costs.
template <typename Fn>
FrameCosts ScrollFrames(BenchWindow& w, gui::HeadlessHost& host, gui::Point at, int frames,
                        Fn&& frame) {
  FrameCosts costs;
  bool down = true;
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) {
    const du::ViewState& v = w.view();
    auto [first, last] = du::history::VisibleRows(v);
    if (last + 1 >= static_cast<int64_t>(du::LiveHistoryRows(v).entries.size()) &&
        !v.live->loading) {
      down = false;
    }
    if (first <= 0) down = true;
    host.Wheel(at, {0, down ? 90.0f : -90.0f});
    costs.Time(frame);
    next += std::chrono::milliseconds(16);
    w.WaitUntil(next);
  }
  return costs;
}

// The history list or grid drawn alone, over the window's own view state and live model, in a
// headless window of the size the results take in the main window.
class ListAlone {
 public:
  ListAlone(BenchWindow& w, gui::Size size)
      : w_(w), host_(zuvi::base::RealClock(), gui::HeadlessOptions{.size = size, .scale = 1}) {
    host_.SetView([this](gui::Ui& ui) {
      du::ViewState& v = w_.view();
      ui.Root().Background(kit_.WorkspaceCanvas()).Children([&] {
        ui.Column("stage").Grow(1).Children([&] {
          du::history::HistoryList(kit_, ui, v, cache_, du::LiveHistoryRows(v).entries, hooks_);
        });
      });
    });
  }
  gui::HeadlessHost& host() { return host_; }
  gui::FrameStats Frame() {
    w_.desktop().Poll();
    gui::FrameStats s = host_.Frame();
    w_.desktop().AfterFrame();
    return s;
  }

 private:
  BenchWindow& w_;
  zuvi::desktopkit::Kit kit_ = zuvi::desktopkit::For(false);
  du::history::RowCache cache_;
  du::history::ListHooks hooks_;
  gui::HeadlessHost host_;
};

// Scrolls the whole window and then the list or grid alone in layout ("list" or "grid").
bool ScrollSection(BenchWindow& w, const std::string& layout, int frames) {
  du::ViewState& v = w.view();
  v.commands.Run<du::cmd::SetHistoryLayout>(v, std::string_view(layout));
  if (!w.FramesUntil([&] { return Settled(w) && w.screen().Bounds("results-stage"); })) {
    fmt::print(stderr, "the {} did not settle\n", layout);
    return false;
  }
  for (int i = 0; i < 30; ++i) w.Frame();
  const gui::Rect stage = *w.screen().Bounds("results-stage");
  const gui::Point at{stage.x + stage.w / 2, stage.y + stage.h / 2};
  FrameCosts whole = ScrollFrames(w, w.screen(), at, frames, [&] { return w.Frame(); });
  whole.Print(fmt::format("{} scroll frame, whole window", layout));
  fmt::print("  scrolled to entry {} of {} loaded\n", du::history::VisibleRows(v).first,
             du::LiveHistoryRows(v).entries.size());

  ListAlone alone(w, {stage.w, stage.h});
  for (int i = 0; i < 30; ++i) alone.Frame();
  const gui::Point mid{stage.w / 2, stage.h / 2};
  FrameCosts only = ScrollFrames(w, alone.host(), mid, frames, [&] { return alone.Frame(); });
  only.Print(
      fmt::format("{} scroll frame, {} alone ({:.0f} x {:.0f})", layout, layout, stage.w, stage.h));
  // Back to the whole window, settled where the list alone left it.
  return w.FramesUntil([&] { return Settled(w); });
}

// Draws the frames the window's scheduler asks for, as the window's loop draws them (waiting for
// its wakes between them), until `end`, or with until_idle once it asks for none; the frames drawn.
int DueFrames(BenchWindow& w, std::chrono::steady_clock::time_point end, bool until_idle) {
  int due = 0;
  while (std::chrono::steady_clock::now() < end) {
    const uint64_t seen = w.Wakes();
    due += w.FrameIfDue() ? 1 : 0;
    std::optional<int64_t> wait = w.screen().scheduler().TimeToNextFrame();
    if (!wait && until_idle) break;
    auto until = wait ? std::chrono::steady_clock::now() + std::chrono::milliseconds(*wait) : end;
    w.WaitForWake(seen, std::min(until, end));
  }
  return due;
}

// An idle window: first what the last change started runs its course (a layout switch moves the
// toolbar's selection for 200 ms, a scroll shows the scroll bar for a while), then frames drawn
// with nothing new, and the frames the scheduler asks for while nothing happens for a second.
void IdleSection(BenchWindow& w) {
  for (int i = 0; i < 30; ++i) w.Frame();
  const auto t0 = std::chrono::steady_clock::now();
  const int settling = DueFrames(w, t0 + std::chrono::seconds(3), true);
  fmt::print("window settled: {} frames asked for in {:.0f} ms\n", settling, MsSince(t0));
  FrameCosts forced;
  for (int i = 0; i < 100; ++i) forced.Time([&] { return w.Frame(); });
  forced.Print("idle frame, drawn with nothing new");
  const double c0 = ThreadCpuMs();
  const int due = DueFrames(w, std::chrono::steady_clock::now() + std::chrono::seconds(1), false);
  fmt::print("idle window for 1 s: {} frames asked for, {:.2f} ms of UI-thread processor time\n",
             due, ThreadCpuMs() - c0);
}
// The layout switch as the window's loop draws it: the switch's own frame (the one a click on
// the toolbar draws), then the frames the window's scheduler asks for until it asks for none (the
// toolbar's selection slides, the list gives way to the grid, the grid's pages arrive), each
// direction `runs` times from a settled window.
void SwitchSection(BenchWindow& w, int runs) {
  du::ViewState& v = w.view();
  const std::string_view layouts[] = {"grid", "list"};
  Timings frames[2], ms[2], cpu[2];
  int unsettled = 0;
  for (int i = 0; i < runs; ++i) {
    for (size_t k = 0; k < 2; ++k) {
      if (!w.FramesUntil([&] { return Settled(w); })) return;
      DueFrames(w, std::chrono::steady_clock::now() + std::chrono::seconds(3), true);
      const auto t0 = std::chrono::steady_clock::now();
      const double c0 = ThreadCpuMs();
      v.commands.Run<du::cmd::SetHistoryLayout>(v, layouts[k]);
      w.Frame();
      const int due = 1 + DueFrames(w, t0 + std::chrono::seconds(3), true);
      const double took = MsSince(t0);
      unsettled += took >= 3000 ? 1 : 0;
      frames[k].Add(due);
      ms[k].Add(took);
      cpu[k].Add(ThreadCpuMs() - c0);
    }
  }
  for (size_t k = 0; k < 2; ++k) {
    ms[k].Print(
        fmt::format("layout switch to the {}, until the window asks for no frame", layouts[k]));
    frames[k].Print("  frames drawn (as ms: frames)");
    cpu[k].Print("  processor time of the UI thread");
  }
  if (unsettled > 0) fmt::print("  {} switches still asked for frames after 3 s\n", unsettled);
}

// A second of scrolling as the window's loop draws it: a wheel step every 16 ms (down, and up
// again on the next run), between them the frames the window's scheduler asks for, then those it
// asks for until it asks for none (the scroll bar fades); `runs` times in the list and the grid.
void ScrollLoopSection(BenchWindow& w, int runs) {
  du::ViewState& v = w.view();
  for (std::string_view layout : {"list", "grid"}) {
    v.commands.Run<du::cmd::SetHistoryLayout>(v, layout);
    if (!w.FramesUntil([&] { return Settled(w) && w.screen().Bounds("results-stage"); })) return;
    const gui::Rect stage = *w.screen().Bounds("results-stage");
    const gui::Point at{stage.x + stage.w / 2, stage.y + stage.h / 2};
    Timings frames, ms, cpu;
    for (int i = 0; i < runs; ++i) {
      DueFrames(w, std::chrono::steady_clock::now() + std::chrono::seconds(3), true);
      const auto t0 = std::chrono::steady_clock::now();
      const double c0 = ThreadCpuMs();
      int drawn = 0;
      for (int step = 1; step <= 60; ++step) {
        w.screen().Wheel(at, {0, i % 2 == 0 ? 90.0f : -90.0f});
        drawn += DueFrames(w, t0 + std::chrono::milliseconds(16 * step), false);
      }
      drawn += DueFrames(w, std::chrono::steady_clock::now() + std::chrono::seconds(3), true);
      frames.Add(drawn);
      ms.Add(MsSince(t0));
      cpu.Add(ThreadCpuMs() - c0);
    }
    ms.Print(fmt::format("{} scrolled for 0.96 s, until the window asks for no frame", layout));
    frames.Print("  frames drawn (as ms: frames)");
    cpu.Print("  processor time of the UI thread");
  }
}
}  // namespace

int main(int argc, char** argv) {
  auto args = zuvi::bench::ParseHistoryBenchArgs(argc, argv);
  std::string only;
  bool reuse = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("--only=")) only = std::string(argv[i] + 7);
    if (std::string_view(argv[i]) == "--reuse") reuse = true;
  }
  auto section = [&only](std::string_view name) { return only.empty() || only == name; };
  if (args.runs == 200) args.runs = 60;  // each run waits on the service and several frames
  const fs::path dir = args.dir / "zuvi_history_window_bench";
  if (!zuvi::bench::SeededProfile(dir, args.items, reuse,
                                  [](int64_t n) { return std::vector<std::string>{TagOf(n)}; })) {
    return 1;
  }
  fmt::print("history of {} items, {} tags\n", args.items, kTagCount + 1);
  const fs::path exe = fs::path(argv[0]).parent_path() / "vazez";
  zuvi::bench::Service service = zuvi::bench::StartSeeded(exe, dir, args.items);
  if (!service.ok()) return 1;

  BenchWindow w(service.socket(), {1100, 720});
  du::ViewState& v = w.view();
  if (!w.FramesUntil(
          [&] { return w.desktop().HistoryReady() && !du::LiveHistoryRows(v).entries.empty(); })) {
    fmt::print(stderr, "the history did not load\n");
    return 1;
  }
  // Let the first page's details and the page's other reads arrive.
  for (int i = 0; i < 30; ++i) w.Frame();
  if (only == "idle") {
    for (int i = 0; i < args.runs; ++i) IdleSection(w);
    return 0;
  }
  if (section("loop")) {
    SwitchSection(w, std::max(1, args.runs / 6));
    ScrollLoopSection(w, std::max(1, args.runs / 6));
    w.view().commands.Run<du::cmd::SetHistoryLayout>(w.view(), std::string_view("list"));
    if (only == "loop") return 0;
  }
  if (section("scroll")) {
    IdleSection(w);
    if (!ScrollSection(w, "list", 5 * args.runs) || !ScrollSection(w, "grid", 5 * args.runs)) {
      return 1;
    }
    w.view().commands.Run<du::cmd::SetHistoryLayout>(w.view(), std::string_view("list"));
    IdleSection(w);
    if (only == "scroll") return 0;
  }
  {
    Timings idle;
    for (int i = 0; i < 100; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      w.Frame();
      idle.Add(MsSince(t0));
    }
    idle.Print("window frame, history page settled");
  }

  // Details: the first row clicked (the list takes the keyboard), then clicks on other visible
  // rows, and End and Home in turn, each far outside the rows around the visible ones.
  if (section("detail")) {
    std::vector<zuvi::gui::Rect> first = VisibleRows(w);
    if (first.empty()) {
      fmt::print(stderr, "no history row to click\n");
      return 1;
    }
    DetailWatch watch(w);
    w.screen().Click({first[0].x + first[0].w / 2, first[0].y + first[0].h / 2});
    if (!w.FramesUntil([&] { return watch.Shown(); })) {
      fmt::print(stderr, "the first row's details did not show\n");
      return 1;
    }
    Timings near_ms, near_frames, far_ms, far_frames;
    int missed = 0, near_missed = 0;
    // A click on another visible row: its details were read with the rows around the view.
    for (int i = 0; i < args.runs; ++i) {
      std::vector<zuvi::gui::Rect> rows = VisibleRows(w);
      if (rows.size() < 2) break;
      zuvi::gui::Rect to = rows[static_cast<size_t>(1 + i % (rows.size() - 1))];
      if (i % 2 == 1) to = rows[0];
      TimeDetailOpen(
          w, watch,
          [&] {
            w.screen().Click({to.x + to.w / 2, to.y + to.h / 2});
          },
          near_ms, near_frames, &near_missed);
    }
    for (int i = 0; i < args.runs; ++i) {
      const zuvi::gui::KeyCode key =
          i % 2 == 0 ? zuvi::gui::KeyCode::kEnd : zuvi::gui::KeyCode::kHome;
      TimeDetailOpen(
          w, watch, [&] { w.screen().PressKey(key); }, far_ms, far_frames, &missed);
    }
    near_ms.Print("detail, inside the prefetch window (click)");
    near_frames.Print("  frames it took (as ms: frames)");
    far_ms.Print("detail, outside the prefetch window (End/Home)");
    far_frames.Print("  frames it took (as ms: frames)");
    if (near_missed + missed > 0) {
      fmt::print("  runs that did not show the full content within 10 s: {} inside, {} outside\n",
                 near_missed, missed);
    }
  }

  // Search: the field focused by a click, then each term's completing keystroke.
  if (!w.ClickNamed(zuvi::gui::Role::kComboBox, "搜索历史")) {
    fmt::print(stderr, "no search field\n");
    return 1;
  }
  const std::string_view terms[] = {"天", "天气", "项目进度", "s", "sy", "sync"};
  for (std::string_view term : terms) {
    if (!section("search")) break;
    Timings ms;
    int failed = 0;
    for (int i = 0; i < args.runs; ++i) {
      if (!TimeSearchKeystroke(w, term, ms)) ++failed;
    }
    const double first = ms.ms.empty() ? 0 : ms.ms.front();
    ms.Print(fmt::format("search keystroke to results, \"{}\" ({} chars)", term,
                         zuvi::base::RuneCount(term)));
    fmt::print("  first run {:.2f} ms\n", first);
    if (failed > 0) fmt::print("  {} runs did not settle within 30 s\n", failed);
  }

  // Counts: "#" lists the tags; time to the frame with the first 32 counts shown.
  if (section("counts")) {
    Timings ms;
    int failed = 0, warm = 0;
    size_t rows = 0;
    for (int i = 0; i < args.runs; ++i) {
      if (!ClearSearch(w)) {
        ++failed;
        continue;
      }
      // Forget the counts the previous run brought, so that this one asks the service again.
      v.live->counts.clear();
      v.live->count_key.clear();
      const auto t0 = std::chrono::steady_clock::now();
      w.screen().TypeText("#");
      w.Frame();
      if (auto [known, n] = CountedSuggestions(v);
          n > 0 && known == std::min(n, kCountedSuggestions)) {
        ++warm;
      }
      if (!w.FramesUntil([&] {
            auto [known, n] = CountedSuggestions(v);
            rows = n;
            return n >= kCountedSuggestions && known == kCountedSuggestions;
          })) {
        ++failed;
        continue;
      }
      ms.Add(MsSince(t0));
    }
    ms.Print("\"#\" to 32 suggestion counts shown");
    fmt::print("  {} suggestion rows; {} runs had every count on the first frame; {} failed\n",
               rows, warm, failed);
  }
  return 0;
}
