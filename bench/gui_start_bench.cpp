// The main window's start as a user meets it: the real program (duvi-rererid and vazez beside
// this benchmark) on a private X server managed by openbox, two figures:
//
//  - cold start: a fresh profile whose setup is finished and nothing of it running; duvi-rererid
//    started without arguments (the launcher, as scripts/run starts it: it starts the helper,
//    which acquires the service and opens the gui role) until the main window's first frame.
//    Reported apart: the window viewable, and the first frame of the main window itself (the
//    preparing screen shows first);
//  - warm reopen: helper and service running and the gui role's window open behind a window of
//    another program that holds the focus; duvi-rererid started again (the launcher, then the
//    gui role's own start, "--role gui") until the main window holds the focus above that window.
//
//   zuvi_gui_start_bench [--runs=10] [--dir=/tmp] [--shot=FILE.ppm] [--items=N [--reuse]]
//
// Every run first times a bare X client (zuvi_bare_x_client beside this benchmark: Xlib alone
// mapping a window of the main window's size and painting it once) from its start until the
// server has drawn it, so that the figures of each phase stand beside what the same server and
// window manager take at the same moment.
//
// With --items the profiles hold the benchmark history of N items (bench/service_bench_util.h,
// seeded once beside the runs; --reuse keeps an earlier seed of that size), and two more figures
// follow: the cold start, and a warm start (helper and service running, the window closed through
// the gui role's "close"; duvi-rererid started again), each from the window viewable to its first
// history frame. That frame is the first from which the window's first history row stays as the
// run leaves it (the row's part of the picture is sampled every 2 ms until 4 s after the window
// showed; the pointer is kept out of the way). Then, with the application still running, two
// more: `duvi-rererid --quick-panel` until the panel is painted, with the quick panel's role not
// running (told to quit after each run) and running (the panel closed after each run); and the
// resident memory of the gui, helper and quick panel roles (VmRSS, and its anonymous and file
// parts, from /proc), the main window showing its history.
//
// The main window's first frame is built when the launcher badge is first updated on the session
// bus (a private dbus-daemon): the main window reports its count of devices waiting for approval
// on its first frame, 0 included. It is on the screen once, after that, the preparing screen's
// export button has left the window's bottom right corner (the fresh profile's empty history
// leaves that corner one colour; --shot writes the window's visible part as it stood then, to
// look at).
// Each cold run ends the application through the helper's "quit". The profile turns the peer
// channel off and points the announcement feed at a local port where nothing listens.
// Prints p50, p95 and the maximum in milliseconds; asserts nothing. Build it in Release for
// figures that mean anything.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/fs.h"
#include "base/io.h"
#include "bench/service_bench_util.h"
#include "bench/timings.h"
#include "internal/localapi/localapi.h"
#include "platform/dbus_test_util.h"
#include "platform/process.h"
#include "platform/x11/display.h"
#include "platform/x11/windows.h"
#include "platform/x11/wm_test_util.h"
#include "platform/x11/xvfb_test_util.h"

// Last: Xlib's macros clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

#include "bench/panel_window.h"

namespace {

namespace fs = std::filesystem;
namespace xt = zuvi::platform::x11::testing;
using Clock = std::chrono::steady_clock;
using zuvi::bench::Timings;
using Dock = zuvi::platform::testing::TestLauncherDock;

constexpr auto kWait = std::chrono::seconds(30);
constexpr auto kPoll = std::chrono::milliseconds(2);
constexpr auto kFinePoll = std::chrono::microseconds(500);

constexpr auto kSettle = std::chrono::seconds(4);

struct Args {
  int runs = 10;
  fs::path dir = "/tmp";
  std::string shot;
  int64_t items = 0;
  bool reuse = false;
};

double MsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The viewable window under w of the desktop program's class named "Zuvi" (the gui role's
// window), or 0.
Window GuiWindowUnder(Display* dpy, Window w) {
  XClassHint hint{};
  if (XGetClassHint(dpy, w, &hint) != 0) {
    const bool ours =
        hint.res_class != nullptr && std::string_view(hint.res_class) == "duvi-rererid";
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    char* name = nullptr;
    bool titled = false;
    if (ours && XFetchName(dpy, w, &name) != 0 && name != nullptr) {
      titled = std::string_view(name) == "Zuvi";
      XFree(name);
    }
    XWindowAttributes a{};
    if (titled && XGetWindowAttributes(dpy, w, &a) != 0 && a.map_state == IsViewable) return w;
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(dpy, w, &root, &parent, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) found = GuiWindowUnder(dpy, children[i]);
  if (children != nullptr) XFree(children);
  return found;
}

// The part of w that lies on the screen, in w's coordinates (empty when none).
struct Area {
  int x = 0, y = 0, w = 0, h = 0;
};
Area OnScreen(Display* dpy, Window w) {
  XWindowAttributes a{};
  if (XGetWindowAttributes(dpy, w, &a) == 0) return {};
  int sx = 0, sy = 0;
  Window child = 0;
  XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &sx, &sy, &child);
  const int screen_w = DisplayWidth(dpy, DefaultScreen(dpy));
  const int screen_h = DisplayHeight(dpy, DefaultScreen(dpy));
  Area r;
  r.x = std::max(0, -sx);
  r.y = std::max(0, -sy);
  r.w = std::min(a.width, screen_w - sx) - r.x;
  r.h = std::min(a.height, screen_h - sy) - r.y;
  if (r.w <= 0 || r.h <= 0) return {};
  return r;
}

// Whether the preparing screen's export button, in the window's bottom right corner, is gone:
// the main window leaves that corner one colour (its empty content area).
bool ExportButtonGone(Display* dpy, Window w) {
  const Area on = OnScreen(dpy, w);
  const int x0 = on.x + on.w - 150, y0 = on.y + on.h - 50;
  if (on.w < 200 || on.h < 100) return false;
  XImage* img = XGetImage(dpy, w, x0, y0, 130, 36, AllPlanes, ZPixmap);
  if (img == nullptr) return false;
  const unsigned long first = XGetPixel(img, 0, 0);
  bool uniform = true;
  for (int y = 0; y < 36 && uniform; ++y) {
    for (int x = 0; x < 130 && uniform; ++x) uniform = XGetPixel(img, x, y) == first;
  }
  XDestroyImage(img);
  return uniform;
}

// A digest of the part of w where the main window's list draws its first row's title and
// source (left of the row's time), at 1100 x 720: 0 when it cannot be read.
uint64_t FirstRowDigest(Display* dpy, Window w) {
  constexpr int kX = 290, kY = 96, kW = 200, kH = 40;
  XImage* img = XGetImage(dpy, w, kX, kY, kW, kH, AllPlanes, ZPixmap);
  if (img == nullptr) return 0;
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      h = (h ^ XGetPixel(img, x, y)) * 1099511628211ull;
    }
  }
  XDestroyImage(img);
  return h;
}

// The first history row of a window as it is drawn, sampled: when it took the look it keeps to
// the last sample (none when it never changed, or cannot be read).
class FirstRowWatch {
 public:
  void Sample(Display* dpy, Window w) {
    samples_.emplace_back(Clock::now(), FirstRowDigest(dpy, w));
  }
  std::optional<Clock::time_point> Settled() const {
    if (samples_.empty() || samples_.back().second == 0) return std::nullopt;
    size_t first = samples_.size() - 1;
    while (first > 0 && samples_[first - 1].second == samples_.back().second) --first;
    if (first == 0) return std::nullopt;
    return samples_[first].first;
  }

 private:
  std::vector<std::pair<Clock::time_point, uint64_t>> samples_;
};

// Whether w shows a first frame: more than the plain fill of a window not drawn yet, in its top
// left part (which every screen of the main window draws on).
bool WindowPainted(Display* dpy, Window w) {
  return zuvi::bench::Painted(zuvi::bench::Pixels(dpy, w, 0, 0, 400, 300));
}

// Samples w's first row every 2 ms from now until kSettle after `shown`; when it settled, and
// when the window was first painted into *painted.
std::optional<Clock::time_point> FirstRowSettled(Display* dpy, Window w, Clock::time_point shown,
                                                 std::optional<Clock::time_point>* painted) {
  FirstRowWatch watch;
  while (Clock::now() < shown + kSettle) {
    watch.Sample(dpy, w);
    if (!*painted && WindowPainted(dpy, w)) *painted = Clock::now();
    std::this_thread::sleep_for(kPoll);
  }
  return watch.Settled();
}

// Writes the visible part of w as a binary PPM.
void WriteShot(Display* dpy, Window w, const std::string& path) {
  const Area on = OnScreen(dpy, w);
  if (on.w <= 0) return;
  XImage* img = XGetImage(dpy, w, on.x, on.y, static_cast<unsigned>(on.w),
                          static_cast<unsigned>(on.h), AllPlanes, ZPixmap);
  if (img == nullptr) return;
  std::string out = fmt::format("P6\n{} {}\n255\n", on.w, on.h);
  for (int y = 0; y < on.h; ++y) {
    for (int x = 0; x < on.w; ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      out.push_back(static_cast<char>((p >> 16) & 0xff));
      out.push_back(static_cast<char>((p >> 8) & 0xff));
      out.push_back(static_cast<char>(p & 0xff));
    }
  }
  XDestroyImage(img);
  (void)zuvi::base::AtomicReplace(path, out);
}

// A process's resident memory in MiB, from /proc/<pid>/status.
struct Resident {
  double rss = 0, anon = 0, file = 0;
};
std::optional<Resident> ResidentOf(int pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  if (!in) return std::nullopt;
  Resident r;
  std::string line;
  auto field = [&line](std::string_view name, double& into) {
    if (line.starts_with(name)) into = std::stod(line.substr(name.size())) / 1024.0;  // kB
  };
  while (std::getline(in, line)) {
    field("VmRSS:", r.rss);
    field("RssAnon:", r.anon);
    field("RssFile:", r.file);
  }
  return r;
}

class Bench {
 public:
  Bench(const Args& args, const fs::path& bin, std::string display,
        zuvi::platform::x11::Connection& x, std::string bus, Dock& dock)
      : args_(args),
        bin_(bin),
        display_(std::move(display)),
        x_(x),
        bus_(std::move(bus)),
        dock_(dock) {}

  // Seeds the profile the runs copy when they have a history; true when there is none to seed.
  bool Seed() {
    return args_.items == 0 || zuvi::bench::SeedProfileOnce(Seeded(), args_.items, args_.reuse);
  }
  // A fresh profile whose setup is finished, holding the seeded history when there is one.
  bool FreshProfile(const fs::path& dir) {
    dir_ = dir;
    if (args_.items > 0) {
      fs::create_directories(dir.parent_path());
      zuvi::bench::CopyProfile(Seeded(), dir);  // its configuration is private already
    } else {
      zuvi::bench::FreshDir(dir);
      if (!zuvi::bench::WritePrivateConfig(dir)) return false;
    }
    return static_cast<bool>(
        zuvi::base::AtomicReplace((dir / "desktop-setup.json").string(), "{\"complete\":true}\n"));
  }

  // Starts duvi-rererid with args on the profile.
  zuvi::base::Result<std::unique_ptr<zuvi::platform::Process>> Start(
      const std::vector<std::string>& args) {
    zuvi::platform::SpawnOptions o;
    o.argv = {(bin_ / "duvi-rererid").string()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = Env();
    o.stderr_to_null = true;
    return zuvi::platform::Spawn(o);
  }
  // The process serving role on the profile, as its probe names it (a role started from the
  // launcher's standby keeps the launcher's command line), or 0.
  int RolePid(const std::string& role) {
    auto p = Start({"--role", role, "--command", "probe"});
    if (!p) return 0;
    (void)(*p)->stdin_pipe().Close();
    const std::string out = zuvi::base::ReadAll((*p)->stdout_pipe(), 1 << 20).value_or("");
    if ((*p)->Wait().value_or(-1) != 0) return 0;
    const size_t at = out.find("\"pid\":");
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + 6);
  }
  // Runs duvi-rererid with args on the profile and waits for it; its exit status.
  int Exec(const std::vector<std::string>& args) {
    auto p = Start(args);
    if (!p) return -1;
    return (*p)->Wait().value_or(-1);
  }

  // The gui role's window once it is viewable (0 when none within the wait).
  Window GuiWindow(Clock::time_point until) {
    while (Clock::now() < until) {
      if (const Window w = GuiWindowUnder(x_.native(), x_.root()); w != 0) return w;
      std::this_thread::sleep_for(kPoll);
    }
    return 0;
  }

  // One cold start on a fresh profile; false when a step did not come within its wait.
  bool Cold(int run, Timings& viewable, Timings& frame_started, Timings& frame_shown) {
    if (!FreshProfile(args_.dir / "zuvi_gui_start_bench" / fmt::format("cold-{}", run))) {
      return false;
    }
    const Clock::time_point t0 = Clock::now();
    auto launcher = Start({});
    if (!launcher) return false;
    const Clock::time_point until = t0 + kWait;
    const Window w = GuiWindow(until);
    const Clock::time_point shown = Clock::now();
    // After the badge's update, the main window's frame is on the screen once the preparing
    // screen's export button has left it (an empty history); a history's first row is watched
    // from the window's showing on instead.
    const bool watch = args_.items > 0;
    std::optional<Clock::time_point> badge, presented, painted;
    FirstRowWatch row;
    while (w != 0 && Clock::now() < until) {
      if (!painted && WindowPainted(x_.native(), w)) painted = Clock::now();
      std::this_thread::sleep_for(kPoll);
      if (!badge) badge = dock_.FirstAfter(t0, Clock::now());
      if (watch) {
        row.Sample(x_.native(), w);
        if (badge && Clock::now() >= shown + kSettle) break;
      } else if (badge && ExportButtonGone(x_.native(), w)) {
        presented = Clock::now();
        break;
      }
    }
    (void)(*launcher)->Wait();
    const std::optional<Clock::time_point> history = row.Settled();
    if (watch) presented = history;
    if (presented && run == 0 && !args_.shot.empty()) WriteShot(x_.native(), w, args_.shot);
    Quit();
    if (w == 0 || !badge || !presented || !painted) return false;
    viewable.Add(MsBetween(t0, shown));
    cold_painted_.Add(MsBetween(t0, *painted));
    frame_started.Add(MsBetween(t0, *badge));
    frame_shown.Add(MsBetween(t0, *presented));
    if (history) cold_history_.Add(MsBetween(shown, *history));
    return true;
  }

  // A warm start to the first history frame: the application runs with its window closed; the
  // launcher opens it again. False when a step did not come within its wait.
  bool WarmHistory(Timings& viewable, Timings& history) {
    if (Exec({"--role", "gui", "--command", "close"}) != 0) return false;
    const Clock::time_point gone = Clock::now() + kWait;
    while (GuiWindowUnder(x_.native(), x_.root()) != 0) {
      if (Clock::now() >= gone) return false;
      std::this_thread::sleep_for(kPoll);
    }
    const Clock::time_point t0 = Clock::now();
    auto launcher = Start({});
    if (!launcher) return false;
    const Window w = GuiWindow(t0 + kWait);
    const Clock::time_point shown = Clock::now();
    std::optional<Clock::time_point> first, painted;
    if (w != 0) first = FirstRowSettled(x_.native(), w, shown, &painted);
    (void)(*launcher)->Wait();
    if (!first || !painted) return false;
    viewable.Add(MsBetween(t0, shown));
    warm_painted_.Add(MsBetween(t0, *painted));
    warm_started_history_.Add(MsBetween(t0, *first));
    history.Add(MsBetween(shown, *first));
    return true;
  }
  // Starts the application on a profile of its own for the warm history starts.
  bool StartForWarm() {
    if (!FreshProfile(args_.dir / "zuvi_gui_start_bench" / "warm-history")) return false;
    if (Exec({}) != 0) return false;
    return GuiWindow(Clock::now() + kWait) != 0;
  }
  Timings& cold_history() { return cold_history_; }
  Timings& cold_painted() { return cold_painted_; }
  Timings& warm_painted() { return warm_painted_; }
  Timings& warm_started_history() { return warm_started_history_; }

  // Starts the application and leaves its window behind a focused window of another program.
  bool StartBehind() {
    if (!FreshProfile(args_.dir / "zuvi_gui_start_bench" / "warm")) return false;
    if (Exec({}) != 0) return false;
    const Clock::time_point t0 = Clock::now();
    gui_ = GuiWindow(t0 + kWait);
    if (gui_ == 0 || !dock_.FirstAfter(t0, t0 + kWait)) return false;
    backdrop_ = xt::FocusedBackdrop(x_.native(), x_.root());
    return backdrop_ != 0;
  }

  // Puts the other program's window above the main window with the focus, then times args's
  // start until the main window holds the focus above it.
  bool Reopen(const std::vector<std::string>& args, Timings& ms) {
    Display* dpy = x_.native();
    // Asked of the window manager as a pager asks, which it does not refuse.
    if (!zuvi::platform::x11::ActivateWindow(x_, backdrop_)) return false;
    const Clock::time_point settle = Clock::now() + kWait;
    while (!(xt::FocusedWindow(dpy) == backdrop_ && xt::StackedAbove(x_, backdrop_, gui_))) {
      if (Clock::now() >= settle) {
        fmt::print(stderr, "the other window did not come to the front\n");
        return false;
      }
      std::this_thread::sleep_for(kPoll);
    }
    const Clock::time_point t0 = Clock::now();
    auto started = Start(args);
    if (!started) return false;
    const Clock::time_point until = t0 + kWait;
    bool front = false;
    while (!(front = Holds(gui_) && xt::StackedAbove(x_, gui_, backdrop_)) &&
           Clock::now() < until) {
      std::this_thread::sleep_for(kPoll);
    }
    const Clock::time_point done = Clock::now();
    (void)(*started)->Wait();
    if (!front) {
      fmt::print(stderr, "{}: focus {}, above {}\n", args.empty() ? "duvi-rererid" : args[1],
                 Holds(gui_) ? "on the window" : "elsewhere",
                 xt::StackedAbove(x_, gui_, backdrop_) ? "yes" : "no");
      return false;
    }
    ms.Add(MsBetween(t0, done));
    return true;
  }

  // The bare X client from its start until its window is drawn.
  bool Bare(Timings& ms) {
    zuvi::platform::SpawnOptions o;
    o.argv = {(bin_ / "zuvi_bare_x_client").string()};
    o.env = {"DISPLAY=" + display_, "PATH=/usr/bin:/bin"};
    o.stderr_to_null = true;
    const Clock::time_point t0 = Clock::now();
    auto p = zuvi::platform::Spawn(o);
    if (!p || (*p)->Wait().value_or(-1) != 0) {
      fmt::print(stderr, "the bare X client did not show its window\n");
      return false;
    }
    ms.Add(MsBetween(t0, Clock::now()));
    return true;
  }

  // `duvi-rererid --quick-panel` until the panel is painted; then the panel is closed, or its
  // role told to quit (and waited for) when quit_role. False when a step did not come within
  // its wait.
  bool QuickPanel(bool quit_role, Timings& ms) {
    Display* dpy = x_.native();
    const Clock::time_point t0 = Clock::now();
    auto started = Start({"--quick-panel"});
    if (!started) return false;
    const Clock::time_point until = t0 + kWait;
    std::optional<Window> panel;
    bool painted = false;
    while (!painted && Clock::now() < until) {
      if (!panel) panel = zuvi::bench::ViewablePanel(dpy, x_.root());
      painted = panel && zuvi::bench::PanelPainted(dpy, *panel);
      if (!painted) std::this_thread::sleep_for(kFinePoll);
    }
    const Clock::time_point done = Clock::now();
    const int status = (*started)->Wait().value_or(-1);
    if (!painted) {
      fmt::print(stderr, "--quick-panel (exit {}): the panel was {}\n", status,
                 panel ? "not painted" : "not shown");
      return false;
    }
    ms.Add(MsBetween(t0, done));
    if (Exec({"--role", "quick-panel", "--command", quit_role ? "quit" : "close"}) != 0) {
      return false;
    }
    const Clock::time_point gone = Clock::now() + kWait;
    while (zuvi::bench::ViewablePanel(dpy, x_.root()) ||
           (quit_role && Exec({"--role", "quick-panel", "--command", "probe"}) == 0)) {
      if (Clock::now() >= gone) return false;
      std::this_thread::sleep_for(kPoll);
    }
    return true;
  }

  // Prints the resident memory of the application's role processes.
  void PrintMemory() {
    for (const std::string role : {"gui", "helper", "quick-panel"}) {
      const int pid = RolePid(role);
      const std::optional<Resident> r = pid != 0 ? ResidentOf(pid) : std::nullopt;
      if (!r) {
        fmt::print("{:<52} not running\n", role + " role resident");
        continue;
      }
      fmt::print("{:<52} {:8.1f} MiB   (anonymous {:.1f} MiB, file {:.1f} MiB)\n",
                 role + " role resident", r->rss, r->anon, r->file);
    }
  }

  // Ends the whole application through the helper and waits until the service is gone; a copy
  // of the seeded profile goes with it (each is as large as the seed).
  void Quit() {
    (void)Exec({"--role", "helper", "--command", "quit"});
    zuvi::api::Client c((dir_ / "zuvi.sock").string());
    const auto ctx = zuvi::base::Context::Background();
    const Clock::time_point until = Clock::now() + kWait;
    while (c.Service(ctx).ok() && Clock::now() < until) std::this_thread::sleep_for(kPoll);
    if (args_.items > 0) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }

 private:
  std::vector<std::string> Env() const {
    return {"ZUVI_HOME=" + dir_.string(),
            "ZUVI_SOCK=" + (dir_ / "zuvi.sock").string(),
            "HOME=" + dir_.string(),
            "DISPLAY=" + display_,
            "DBUS_SESSION_BUS_ADDRESS=" + bus_,
            "ZUVI_ANNOUNCEMENTS_URL=http://127.0.0.1:9/announcements",
            "PATH=/usr/bin:/bin"};
  }

  // Whether the focus is on w or inside it.
  bool Holds(Window w) {
    Display* dpy = x_.native();
    Window f = xt::FocusedWindow(dpy);
    while (f != 0 && f != w) {
      Window root = 0, parent = 0;
      Window* children = nullptr;
      unsigned int n = 0;
      if (XQueryTree(dpy, f, &root, &parent, &children, &n) == 0) return false;
      if (children != nullptr) XFree(children);
      if (parent == root) return false;
      f = parent;
    }
    return f == w;
  }

  const Args& args_;
  fs::path bin_;
  std::string display_;
  zuvi::platform::x11::Connection& x_;
  std::string bus_;
  Dock& dock_;
  fs::path Seeded() const { return args_.dir / "zuvi_gui_start_bench_seed"; }

  fs::path dir_;
  Window gui_ = 0, backdrop_ = 0;
  Timings cold_history_, cold_painted_, warm_painted_, warm_started_history_;
};

}  // namespace

int main(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--runs=")) args.runs = std::max(1, std::stoi(std::string(a.substr(7))));
    if (a.starts_with("--dir=")) args.dir = std::string(a.substr(6));
    if (a.starts_with("--shot=")) args.shot = std::string(a.substr(7));
    if (a.starts_with("--items=")) args.items = std::max(0, std::stoi(std::string(a.substr(8))));
    if (a == "--reuse") args.reuse = true;
  }
  const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  std::string why;
  // A screen that holds the whole 1100 x 720 window; a black root, so that a window not drawn
  // yet shows one colour.
  auto server = xt::XvfbServer::Start(why, {"-screen", "0", "1280x900x24", "-br"});
  if (!server) {
    fmt::print(stderr, "{}\n", why);
    return 1;
  }
  auto conn = zuvi::platform::x11::Connection::Open(server->display());
  if (!conn) {
    fmt::print(stderr, "{}\n", conn.error().message());
    return 1;
  }
  auto wm = xt::WindowManager::Start(*server, **conn, why);
  if (!wm) {
    fmt::print(stderr, "{}\n", why);
    return 1;
  }
  zuvi::platform::testing::TestSessionBus bus;
  if (bus.address().empty()) {
    fmt::print(stderr, "no dbus-daemon for a session bus of its own\n");
    return 1;
  }
  Dock dock(bus.address());
  Bench bench(args, bin, server->display(), **conn, bus.address(), dock);
  if (!bench.Seed()) return 1;
  // The pointer stays off the window, where it would hover a row.
  XWarpPointer((*conn)->native(), None, (*conn)->root(), 0, 0, 0, 0, 0, 0);
  XFlush((*conn)->native());

  Timings viewable, frame_started, frame_shown, bare_cold;
  for (int r = 0; r < args.runs; ++r) {
    if (!bench.Bare(bare_cold)) return 1;
    if (!bench.Cold(r, viewable, frame_started, frame_shown)) {
      fmt::print(stderr, "cold run {}: the main window did not show within 30 s\n", r);
      return 1;
    }
  }
  bare_cold.Print("bare X client (cold runs) to its window drawn");
  viewable.Print("cold start to the window viewable");
  bench.cold_painted().Print("cold start to the window's first frame painted");
  frame_started.Print("cold start to the main window's first frame built");
  frame_shown.Print(args.items > 0 ? "cold start to the first history frame shown"
                                   : "cold start to the main window's first frame shown");
  if (args.items > 0) {
    bench.cold_history().Print("cold: window viewable to its first history frame");
    Timings warm_viewable, warm_history, bare_warm;
    if (!bench.StartForWarm()) {
      fmt::print(stderr, "the application did not start for the warm starts\n");
      return 1;
    }
    for (int r = 0; r < args.runs; ++r) {
      if (!bench.Bare(bare_warm) || !bench.WarmHistory(warm_viewable, warm_history)) {
        fmt::print(stderr, "warm run {}: the window's history did not show within its wait\n", r);
        bench.Quit();
        return 1;
      }
    }
    bare_warm.Print("bare X client (warm runs) to its window drawn");
    warm_viewable.Print("warm start (window closed) to the window viewable");
    bench.warm_painted().Print("warm start to the window's first frame painted");
    bench.warm_started_history().Print("warm start to the first history frame shown");
    warm_history.Print("warm: window viewable to its first history frame");
    bench.PrintMemory();
    Timings panel_cold, panel_warm, bare_panel;
    // Cold runs first (the role told to quit after each), then one start of the role that is
    // not counted, then the runs with the role running.
    Timings role_started;
    bool shown = true;
    for (int r = 0; r < args.runs && shown; ++r) {
      shown = bench.Bare(bare_panel) && bench.QuickPanel(true, panel_cold);
    }
    shown = shown && bench.QuickPanel(false, role_started);
    for (int r = 0; r < args.runs && shown; ++r) shown = bench.QuickPanel(false, panel_warm);
    if (!shown) {
      fmt::print(stderr, "quick panel: the panel did not show within its wait\n");
      bench.Quit();
      return 1;
    }
    bench.PrintMemory();
    bench.Quit();
    bare_panel.Print("bare X client (quick panel runs) to its window drawn");
    panel_cold.Print("--quick-panel (its role not running) to painted");
    panel_warm.Print("--quick-panel (its role running) to painted");
  }

  if (!bench.StartBehind()) {
    fmt::print(stderr, "the application did not start behind another window\n");
    return 1;
  }
  Timings launcher, role;
  for (int r = 0; r < args.runs; ++r) {
    if (!bench.Reopen({}, launcher) || !bench.Reopen({"--role", "gui"}, role)) {
      fmt::print(stderr, "warm run {}: the main window did not come forward within 30 s\n", r);
      bench.Quit();
      return 1;
    }
  }
  launcher.Print("warm reopen (duvi-rererid) to the window in front");
  role.Print("warm reopen (--role gui) to the window in front");
  bench.Quit();
  std::error_code ec;
  fs::remove_all(args.dir / "zuvi_gui_start_bench", ec);
  return 0;
}
