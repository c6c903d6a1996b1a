// The quick panel as a user meets it, on a private X server (openbox when installed) over a real
// vazez whose profile holds the benchmark history (bench/history_bench_data.h, 100,000 items by
// default, written straight into its store before it starts). The warm quick-panel role
// (RunPanel, as duvi-rererid --role quick-panel runs it) serves on this program's main thread; a
// second thread plays the helper: it holds the passive grab of Super+V, and on each press
// captures the paste target and sends "activate" to the role over the role's pipe (the pipe
// admits only peers of the same executable, hence one process). Presses and keystrokes are XTest
// events, so the times cover the X server's delivery, the capture, the pipe, the role's UI thread
// and the window's pixels. Three figures:
//
//   - shortcut press to the panel's window mapped and to its first painted frame (pixels of the
//     panel on the screen), warm: the first opening is reported apart;
//   - keystroke to repainted rows: typing "z" (which matches nothing) until the list shows the
//     empty view, and Backspace until it shows the first rows again; reported whole and less the
//     300 ms query debounce, that is from the search's start;
//   - the role's memory (this process's resident set): idle before the first opening, open, and
//     idle and open again after 50 more openings.
//
//   zuvi_quickpanel_bench [--runs=30] [--keys=20] [--cycles=50] [--items=100000] [--dir=/tmp]
//
// Needs Xvfb and vazez beside this program. Prints medians and 95th percentiles in milliseconds
// and the resident sets in MiB; fails (code 1, no keystroke figures) when the service cannot
// answer the keystrokes' searches or the rows do not come back. Build it in Release for figures
// that mean anything.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/desktop/cmd/duvi-rererid/panel_role.h"
#include "app/desktop/cmd/duvi-rererid/paste_platform.h"
#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/quickpanel/activation.h"
#include "app/desktop/internal/quickpanel/x11_platform.h"
#include "base/context.h"
#include "base/json.h"
#include "bench/history_bench_data.h"
#include "engine/core.h"
#include "engine/engine.h"
#include "internal/localapi/localapi.h"
#include "internal/localconfig/manager.h"
#include "platform/proc_control.h"
#include "platform/process.h"
#include "platform/x11/display.h"
#include "platform/x11/grabs.h"
#include "platform/x11/keyboard.h"
#include "platform/x11/wm_test_util.h"
#include "platform/x11/xvfb_test_util.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#undef Status

#include "bench/panel_window.h"

namespace {

using zuvi::bench::PanelPainted;
using zuvi::bench::Pixels;
using zuvi::bench::ViewablePanel;
namespace fs = std::filesystem;
namespace x11 = zuvi::platform::x11;
using Clock = std::chrono::steady_clock;

constexpr double kQueryDebounceMs = 300;
constexpr auto kWait = std::chrono::seconds(20);
// The list area of the panel window (below the search row, above the footer).
constexpr int kListX = 8, kListY = 60, kListW = 364, kListH = 250;

struct Args {
  int runs = 30;
  int keys = 20;
  int cycles = 50;
  int64_t items = 100'000;
  fs::path dir = "/tmp";
};

Args ParseArgs(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string_view v = argv[i];
    auto num = [&](std::string_view flag) {
      return std::atoll(std::string(v.substr(flag.size())).c_str());
    };
    if (v.starts_with("--runs=")) a.runs = std::max(2, static_cast<int>(num("--runs=")));
    if (v.starts_with("--keys=")) a.keys = std::max(1, static_cast<int>(num("--keys=")));
    if (v.starts_with("--cycles=")) a.cycles = std::max(1, static_cast<int>(num("--cycles=")));
    if (v.starts_with("--items=")) a.items = std::max<int64_t>(1, num("--items="));
    if (v.starts_with("--dir=")) a.dir = std::string(v.substr(6));
  }
  return a;
}

// Polls until done() holds; the time when it did, none after kWait.
template <typename Pred>
std::optional<Clock::time_point> PollUntil(Pred done) {
  const auto deadline = Clock::now() + kWait;
  while (Clock::now() < deadline) {
    if (done()) return Clock::now();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return std::nullopt;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double rank = p * static_cast<double>(v.size() - 1);
  const size_t lo = static_cast<size_t>(std::floor(rank)),
               hi = static_cast<size_t>(std::ceil(rank));
  return v[lo] + (v[hi] - v[lo]) * (rank - static_cast<double>(lo));
}

void PrintFigure(std::string_view what, const std::vector<double>& ms) {
  if (ms.empty()) {
    fmt::print("{}: no runs\n", what);
    return;
  }
  fmt::print("{}: median {:.2f} ms, p95 {:.2f} ms, slowest {:.2f} ms over {} runs\n", what,
             Percentile(ms, 0.5), Percentile(ms, 0.95), *std::max_element(ms.begin(), ms.end()),
             ms.size());
}

// This process's resident set in MiB (the role runs in it).
double ResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

// Writes the benchmark history into a new profile at dir and starts vazez on it; waits until it
// answers as that child. Returns the instance ID, or "".
std::string StartService(const fs::path& exe, const fs::path& dir, int64_t items,
                         std::unique_ptr<zuvi::platform::Process>& proc) {
  const auto ctx = zuvi::base::Context::Background();
  {
    zuvi::engine::Options options;
    options.data_dir = dir.string();
    options.migration_mode = true;
    auto created = zuvi::engine::Engine::New(ctx, std::move(options));
    if (!created) {
      fmt::print(stderr, "quickpanel bench: store: {}\n", created.error().message());
      return {};
    }
    auto inserted =
        zuvi::bench::InsertBenchHistory((*created)->core().storage->Db(), items,
                                        [](int64_t n) { return fmt::format("{:032x}", n); });
    (void)(*created)->Close(ctx);
    if (!inserted) {
      fmt::print(stderr, "quickpanel bench: insert: {}\n", inserted.error().message());
      return {};
    }
  }
  const std::string sock = (dir / "zuvi.sock").string();
  zuvi::platform::SpawnOptions spawn;
  spawn.argv = {exe.string()};
  spawn.env = {"ZUVI_HOME=" + dir.string(), "ZUVI_SOCK=" + sock, "HOME=" + dir.string()};
  spawn.stderr_to_null = true;
  auto spawned = zuvi::platform::Spawn(spawn);
  if (!spawned) {
    fmt::print(stderr, "quickpanel bench: vazez: {}\n", spawned.error().message());
    return {};
  }
  proc = std::move(*spawned);
  zuvi::api::Client client(sock);
  for (int i = 0; i < 60'000; ++i) {
    auto inst = client.Service(ctx);
    if (inst.ok() && inst->pid == proc->pid()) return inst->id;
    (void)ctx.SleepFor(1);
  }
  fmt::print(stderr, "quickpanel bench: vazez did not start\n");
  return {};
}

struct Figures {
  std::optional<double> first_map, first_paint;
  std::vector<double> map, paint;
  std::vector<double> key_empty, key_rows;
  double rss_idle = 0, rss_open = 0;
  double rss_open_first = 0, rss_idle_first = 0, rss_open_after = 0, rss_idle_after = 0;
  int cycles_done = 0;
  std::string failure;
};

// Why the service does not answer the search the panel makes for text (its error view would then
// be what a keystroke times), or "" when it answers.
std::string SearchFailure(const std::string& profile, std::string_view text) {
  zuvi::api::HistorySearchRequest req;
  auto query = zuvi::base::json::Parse(
      text.empty() ? std::string("{}") : fmt::format(R"({{"text_terms":["{}"]}})", text));
  if (!query) return query.error().message();
  req.query = std::move(*query);
  req.limit = 50;
  auto [ctx, cancel] = zuvi::base::WithTimeout(zuvi::base::Context::Background(), 10'000);
  auto page = zuvi::api::Client(profile + "/zuvi.sock").SearchHistory(ctx, req);
  cancel();
  if (!page) return page.error().message();
  return {};
}

// The helper's side of every run: presses, keystrokes and the panel's pixels.
class Helper {
 public:
  Helper(std::string profile, Display* dpy, Window root)
      : profile_(std::move(profile)), dpy_(dpy), root_(root) {}

  zuvi::base::Status Call(const char* command, std::optional<std::string_view> payload) {
    auto [c, cancel] = zuvi::base::WithTimeout(zuvi::base::Context::Background(), 10'000);
    return zuvi::desktopprocess::Call(c, profile_, "quick-panel", command, payload, nullptr);
  }

  // Presses the shortcut; the times until the panel is mapped and painted. Leaves it open.
  bool Open(double* mapped_ms, double* painted_ms, x11::Connection& conn) {
    // Without a window manager the focus falls to none when the panel's window goes, and a key
    // pressed then reaches no one, not even a passive grab: give it back to the desktop.
    XSetInputFocus(dpy_, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(dpy_, False);
    const unsigned super = x11::KeycodeFor(conn, "Super_L"), v = x11::KeycodeFor(conn, "v");
    const auto start = Clock::now();
    XTestFakeKeyEvent(dpy_, super, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, v, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, v, False, CurrentTime);
    XTestFakeKeyEvent(dpy_, super, False, CurrentTime);
    XFlush(dpy_);
    std::optional<Window> panel;
    auto mapped = PollUntil([&] { return (panel = ViewablePanel(dpy_, root_)).has_value(); });
    if (!mapped) return false;
    auto painted = PollUntil([&] { return PanelPainted(dpy_, *panel); });
    if (!painted) return false;
    panel_ = *panel;
    if (mapped_ms) *mapped_ms = Ms(*mapped - start);
    if (painted_ms) *painted_ms = Ms(*painted - start);
    return true;
  }

  bool Close() {
    if (!Call("close", std::nullopt)) return false;
    return PollUntil([&] { return !ViewablePanel(dpy_, root_).has_value(); }).has_value();
  }

  std::vector<uint32_t> List() { return Pixels(dpy_, panel_, kListX, kListY, kListW, kListH); }

  // Moves the pointer to a corner of the screen outside the open panel. A pointer resting on a
  // row fills it as hovered until a key is pressed, which hides the fill while the keyboard
  // leads: rows compared across keystrokes must not lie under it.
  bool ParkPointer() {
    XWindowAttributes panel{}, root{};
    Window child = 0;
    int px = 0, py = 0;
    if (!XGetWindowAttributes(dpy_, panel_, &panel) || !XGetWindowAttributes(dpy_, root_, &root) ||
        !XTranslateCoordinates(dpy_, panel_, root_, 0, 0, &px, &py, &child)) {
      return false;
    }
    for (auto [x, y] :
         {std::pair{0, 0}, std::pair{root.width - 1, 0}, std::pair{0, root.height - 1},
          std::pair{root.width - 1, root.height - 1}}) {
      if (x >= px && x < px + panel.width && y >= py && y < py + panel.height) continue;
      XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
      XFlush(dpy_);
      return true;
    }
    return false;
  }

  // The list's pixels once they have not changed for 300 ms.
  std::optional<std::vector<uint32_t>> SettledList() {
    std::vector<uint32_t> last = List();
    auto since = Clock::now();
    const auto deadline = since + kWait;
    while (Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::vector<uint32_t> now = List();
      if (now != last) {
        last = std::move(now);
        since = Clock::now();
      } else if (Clock::now() - since >= std::chrono::milliseconds(300)) {
        return last;
      }
    }
    return std::nullopt;
  }

  // Types key (a keysym name); the time until the list differs from (or equals, when equal is
  // set) the given pixels.
  std::optional<double> Keystroke(x11::Connection& conn, const char* key,
                                  const std::vector<uint32_t>& ref, bool equal) {
    const unsigned code = x11::KeycodeFor(conn, key);
    const auto start = Clock::now();
    XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
    XFlush(dpy_);
    auto at = PollUntil([&] { return (List() == ref) == equal; });
    if (!at) return std::nullopt;
    return Ms(*at - start);
  }

 private:
  std::string profile_;
  Display* dpy_;
  Window root_;
  Window panel_ = 0;
};

void RunHelper(const Args& args, const std::string& profile, const std::string& display,
               Figures& out) {
  auto fail = [&](std::string why) { out.failure = std::move(why); };
  auto watch = x11::Connection::Open(display);
  if (!watch) return fail("no X connection");
  Display* dpy = (*watch)->native();
  Helper h(profile, dpy, (*watch)->root());
  {
    auto [c, cancel] = zuvi::base::WithTimeout(zuvi::base::Context::Background(), 30'000);
    while (!h.Call("status", std::nullopt) && c.SleepFor(20)) {
    }
  }

  // The helper's grab and capture.
  zuvi::quickpanel::X11PlatformOptions po;
  po.display = display;
  auto platform = zuvi::quickpanel::X11Platform::Open(std::move(po));
  auto grabber = x11::KeyGrabber::Open(display);
  if (!platform || !grabber) {
    (void)h.Call("quit", std::nullopt);
    return fail("no X connection for the helper");
  }
  auto grabbed = (*grabber)->Grab({"v", x11::kModSuper, "super+v"}, [&] {
    zuvi::quickpanel::PanelActivation a = zuvi::quickpanel::CaptureActivation(**platform);
    a.action = "open";
    a.trigger = "hotkey";
    a.warmth = "warm";
    if (auto json = zuvi::base::json::Marshal(a)) (void)h.Call("activate", *json);
  });
  if (!grabbed) {
    (void)h.Call("quit", std::nullopt);
    return fail(grabbed.error().message());
  }
  auto finish = [&] {
    (void)h.Call("quit", std::nullopt);
    (*grabber)->Close();
    (*platform)->Close();
  };

  // Openings.
  out.rss_idle = ResidentMiB();
  for (int r = 0; r < args.runs; ++r) {
    double mapped = 0, painted = 0;
    if (!h.Open(&mapped, &painted, **watch)) {
      fail(fmt::format("opening {}: the panel did not show", r));
      return finish();
    }
    if (r == 0) {
      out.first_map = mapped;
      out.first_paint = painted;
      if (!h.SettledList()) {
        fail("the first rows never settled");
        return finish();
      }
      out.rss_open = ResidentMiB();
    } else {
      out.map.push_back(mapped);
      out.paint.push_back(painted);
    }
    if (!h.Close()) {
      fail(fmt::format("opening {}: the panel did not close", r));
      return finish();
    }
  }

  // Keystrokes: "z" empties the list, Backspace brings the first rows back.
  if (!h.Open(nullptr, nullptr, **watch)) {
    fail("the panel did not show for typing");
    return finish();
  }
  if (!h.ParkPointer()) {
    fail("the pointer found no place outside the panel");
    (void)h.Close();
    return finish();
  }
  std::optional<std::vector<uint32_t>> rows = h.SettledList();
  if (!rows) {
    fail("the rows never settled");
    return finish();
  }
  // The keystrokes' figures are about the rows a user sees: a search that fails changes the list's
  // pixels too (to the error view) and would be timed instead.
  for (std::string_view text : {"z", ""}) {
    if (std::string why = SearchFailure(profile, text); !why.empty()) {
      fail(
          fmt::format("the service cannot search for \"{}\" ({}): the keystrokes would time the "
                      "error view",
                      text, why));
      (void)h.Close();
      return finish();
    }
  }
  for (int k = 0; k < args.keys; ++k) {
    std::optional<double> empty = h.Keystroke(**watch, "z", *rows, /*equal=*/false);
    if (!empty) {
      fail("typing z never changed the list");
      break;
    }
    out.key_empty.push_back(*empty);
    if (!h.SettledList()) break;
    std::optional<double> back = h.Keystroke(**watch, "BackSpace", *rows, /*equal=*/true);
    if (!back) {
      fail("Backspace never brought the rows back (an error view, or rows that changed)");
      out.key_empty.clear();
      out.key_rows.clear();
      break;
    }
    out.key_rows.push_back(*back);
  }
  (void)h.Close();

  // Memory over many openings: the resident set open and idle at the first of them and at the
  // last (the allocator keeps what it once had, so the first opening's own growth stays).
  for (int c = 0; c < args.cycles; ++c) {
    if (!h.Open(nullptr, nullptr, **watch)) break;
    const bool first = c == 0, last = c + 1 == args.cycles;
    if (first || last) {
      (void)h.SettledList();
      (last ? out.rss_open_after : out.rss_open_first) = ResidentMiB();
    }
    if (!h.Close()) break;
    if (first || last) (last ? out.rss_idle_after : out.rss_idle_first) = ResidentMiB();
    ++out.cycles_done;
  }
  finish();
}

std::vector<double> LessDebounce(const std::vector<double>& ms) {
  std::vector<double> out;
  for (double v : ms) out.push_back(v - kQueryDebounceMs);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = ParseArgs(argc, argv);
  std::string why;
  auto server = x11::testing::XvfbServer::Start(why, {"-br"});
  if (!server) {
    fmt::print(stderr, "quickpanel bench: {}\n", why);
    return 1;
  }
  auto wm_conn = x11::Connection::Open(server->display());
  std::unique_ptr<x11::testing::WindowManager> wm;
  if (wm_conn) wm = x11::testing::WindowManager::Start(*server, **wm_conn, why);
  fmt::print("window manager: {}\n", wm ? "openbox" : "none (" + why + ")");

  const fs::path dir = args.dir / "zuvi_quickpanel_bench";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  const std::string profile = dir.string();
  std::unique_ptr<zuvi::platform::Process> service;
  const std::string service_id =
      StartService(fs::path(argv[0]).parent_path() / "vazez", dir, args.items, service);
  if (service_id.empty()) return 1;
  fmt::print("history of {} items\n", args.items);

  // The role reads its profile and display from the environment.
  for (auto [name, value] : {std::pair<const char*, std::string>{"DISPLAY", server->display()},
                             {"ZUVI_HOME", profile},
                             {"ZUVI_SOCK", profile + "/zuvi.sock"},
                             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/none"}}) {
    if (!zuvi::platform::SetEnv(name, value)) return 1;
  }
  auto manager = zuvi::config::Manager::Open(profile + "/config.toml");
  if (!manager) {
    fmt::print(stderr, "quickpanel bench: {}\n", manager.error().message());
    return 1;
  }
  Figures figures;
  std::thread helper([&] { RunHelper(args, profile, server->display(), figures); });
  zuvi::base::Status ran =
      zuvi::desktopcli::RunPanel(**manager, [] { return zuvi::desktopcli::OpenPastePlatform(); });
  helper.join();
  if (!ran) fmt::print(stderr, "quickpanel bench: {}\n", ran.error().message());
  {
    zuvi::api::Client client(profile + "/zuvi.sock");
    (void)client.StopService(zuvi::base::Context::Background(), service_id);
    (void)service->Wait();
  }
  fs::remove_all(dir, ec);
  if (!figures.failure.empty()) fmt::print(stderr, "quickpanel bench: {}\n", figures.failure);

  if (figures.first_paint) {
    fmt::print(
        "first opening: window mapped after {:.2f} ms, first frame painted after {:.2f} ms\n",
        *figures.first_map, *figures.first_paint);
  }
  PrintFigure("warm shortcut to window mapped", figures.map);
  PrintFigure("warm shortcut to first painted frame", figures.paint);
  PrintFigure("keystroke to repainted rows (z, no match)", figures.key_empty);
  PrintFigure("  from the search start", LessDebounce(figures.key_empty));
  PrintFigure("keystroke to repainted rows (Backspace, first page)", figures.key_rows);
  PrintFigure("  from the search start", LessDebounce(figures.key_rows));
  fmt::print("role memory: idle {:.1f} MiB before the first opening, open {:.1f} MiB (+{:.1f})\n",
             figures.rss_idle, figures.rss_open, figures.rss_open - figures.rss_idle);
  fmt::print(
      "role memory over {} openings: open {:.1f} MiB at the first, {:.1f} MiB at the last "
      "({:+.1f}); idle {:.1f} MiB after the first, {:.1f} MiB after the last ({:+.1f})\n",
      figures.cycles_done, figures.rss_open_first, figures.rss_open_after,
      figures.rss_open_after - figures.rss_open_first, figures.rss_idle_first,
      figures.rss_idle_after, figures.rss_idle_after - figures.rss_idle_first);
  return figures.failure.empty() ? 0 : 1;
}
