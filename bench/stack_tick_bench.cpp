// The floating stack overlay's tick in cursor mode, as its 33 ms loop runs it on the UI thread:
// the displays and the pointer read through the X11 platform, the card stack's window moved when
// the pointer moved, and the frame the tick asks for (every 18th tick, every tick while the cat
// animates), with the window's events. The overlay window (a real SDL window, as the role opens
// it) shows a deck of three on a private X server with openbox; the ticks follow each other
// 33 ms apart. Three runs:
//
//   - the pointer still: the tick samples and draws every 18th time;
//   - the pointer moving a few pixels before every tick (XTest, outside the timing): the window
//     follows on every tick;
//   - the pointer moving and the cat celebrating a paste (the snapshot's "pasted" event, renewed
//     when the celebration ends): a frame on every tick.
//
//   zuvi_stack_tick_bench [--ticks=360]
//
// Needs Xvfb. Prints medians and 95th percentiles in milliseconds of the whole tick, of the ticks
// that drew a frame, and of the tick's three steps; asserts nothing. Build it in Release for
// figures that mean anything.

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/quickpanel/x11_platform.h"
#include "app/desktop/internal/stackui/overlay_state.h"
#include "app/desktop/internal/stackui/tick.h"
#include "app/desktop/internal/stackui/views.h"
#include "app/desktop/internal/stackui/window.h"
#include "base/clock.h"
#include "bench/timings.h"
#include "gui/sdl_host.h"
#include "platform/x11/display.h"
#include "platform/x11/wm_test_util.h"
#include "platform/x11/xvfb_test_util.h"

// Last: Xlib's macros clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status

namespace {

namespace x11 = zuvi::platform::x11;
namespace stackui = zuvi::stackui;
using Clock = std::chrono::steady_clock;
using zuvi::bench::Timings;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

zuvi::stackhelper::Snapshot Deck(std::string event) {
  zuvi::stackhelper::Snapshot s;
  s.Active = true;
  s.Mode_ = "empty_collect";
  s.DisplayModePref = "cursor";
  s.ShortcutsActive = true;
  s.Capacity = 50;
  s.LastEvent = std::move(event);
  s.Items = {{"h1", "text", "The first line of a copied paragraph", 38, ""},
             {"h2", "text", "https://example.org/a/link", 26, ""},
             {"h3", "text", "third copy", 10, ""}};
  return s;
}

struct Figures {
  Timings tick;    // every tick
  Timings drawn;   // the ticks that drew a frame
  Timings sample;  // displays, pointer and the next bounds
  Timings place;   // moving the window, on the ticks that moved it
  Timings pump;    // the window's events and the frame, when one is due
};

enum class Motion { kStill, kMoving, kMovingAndAnimating };

class Overlay {
 public:
  Overlay(zuvi::gui::SdlApp& app, x11::Connection& user,
          std::unique_ptr<zuvi::quickpanel::X11Platform> native)
      : app_(app),
        user_(user),
        native_(std::move(native)),
        sampler_(native_.get(), native_.get()),
        state_(Deck("started"), stackui::DisplayMode::kCursorStack, Now()) {}

  bool Open() {
    MovePointer(200, 150);
    const std::vector<zuvi::quickpanel::Display> displays = sampler_.Displays();
    const stackui::Pointer p = sampler_.Sample(displays);
    const std::optional<stackui::Bounds> at = state_.NextBounds(p.at, p.anchor, displays);
    if (!at) return false;
    auto opened = app_.OpenWindow(stackui::OverlayWindowOptions(*at),
                                  [this](zuvi::gui::Ui& ui) { View(ui); });
    if (!opened) {
      fmt::print(stderr, "window: {}\n", opened.error().message());
      return false;
    }
    win_ = *opened;
    win_->SetInputRegion(std::vector<zuvi::gui::RegionRect>{});
    win_->Show(false);
    // Settle: mapped, placed by the window manager, the first frames drawn.
    for (int i = 0; i < 60; ++i) {
      win_->waker()->Wake();
      app_.Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return win_->visible();
  }

  Figures Run(int ticks, Motion motion) {
    Figures f;
    auto next = Clock::now();
    for (int i = 0; i < ticks; ++i) {
      next += std::chrono::milliseconds(stackui::kTickMs);
      std::this_thread::sleep_until(next);
      if (motion != Motion::kStill) {
        // A slow sweep across the screen and back.
        const int step = i % 200;
        MovePointer(100 + 3 * (step < 100 ? step : 200 - step), 120 + i % 40);
      }
      if (motion == Motion::kMovingAndAnimating && !state_.NeedsFastTick(Now(), false)) {
        state_.Apply({Deck("pasted"), false}, stackui::DisplayMode::kCursorStack, Now());
      }
      const uint64_t frames = win_->last_frame().frame;
      const auto start = Clock::now();
      const stackui::TickWork w = stackui::OverlayTick(state_, sampler_, ++tick_, Now(), false);
      const auto sampled = Clock::now();
      if (w.place) stackui::PlaceOverlay(*win_, *w.place);
      const auto placed = Clock::now();
      if (w.redraw) win_->waker()->Wake();
      app_.Pump();
      const auto end = Clock::now();
      const double ms = Ms(end - start);
      f.tick.Add(ms);
      f.sample.Add(Ms(sampled - start));
      if (w.place) f.place.Add(Ms(placed - sampled));
      f.pump.Add(Ms(end - placed));
      if (win_->last_frame().frame != frames) f.drawn.Add(ms);
    }
    return f;
  }

 private:
  static int64_t Now() { return zuvi::base::RealClock().Now(); }

  void MovePointer(int x, int y) {
    XTestFakeMotionEvent(user_.native(), 0, x, y, CurrentTime);
    XSync(user_.native(), False);
  }

  void View(zuvi::gui::Ui& ui) {
    zuvi::desktopkit::For(app_.dark()).Apply(ui);
    const stackui::OverlayState::ViewInputs in = state_.View(Now(), false);
    stackui::ViewProps props;
    props.snapshot = in.snapshot;
    stackui::Render(ui, in.mode, in.cat, "zh-CN", props);
  }

  zuvi::gui::SdlApp& app_;
  x11::Connection& user_;
  std::unique_ptr<zuvi::quickpanel::X11Platform> native_;
  stackui::PointerSampler sampler_;
  stackui::OverlayState state_;
  zuvi::gui::SdlWindow* win_ = nullptr;
  int64_t tick_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int ticks = 360;
  for (int i = 1; i < argc; ++i) {
    std::string_view v = argv[i];
    if (v.starts_with("--ticks=")) ticks = std::max(18, std::atoi(argv[i] + 8));
  }
  std::string why;
  auto server = x11::testing::XvfbServer::Start(why);
  if (!server) {
    fmt::print(stderr, "stack tick bench: {}\n", why);
    return 1;
  }
  auto user = x11::Connection::Open(server->display());
  if (!user) {
    fmt::print(stderr, "stack tick bench: {}\n", user.error().message());
    return 1;
  }
  auto wm = x11::testing::WindowManager::Start(*server, **user, why);
  fmt::print("window manager: {}\n", wm ? "openbox" : "none (" + why + ")");
  ::setenv("DISPLAY", server->display().c_str(), 1);
  auto app = zuvi::gui::SdlApp::Create(zuvi::base::RealClock());
  if (!app) {
    fmt::print(stderr, "stack tick bench: {}\n", app.error().message());
    return 1;
  }
  zuvi::quickpanel::X11PlatformOptions po;
  po.display = server->display();
  auto native = zuvi::quickpanel::X11Platform::Open(std::move(po));
  if (!native) {
    fmt::print(stderr, "stack tick bench: {}\n", native.error().message());
    return 1;
  }
  Overlay overlay(**app, **user, std::move(*native));
  if (!overlay.Open()) {
    fmt::print(stderr, "stack tick bench: the overlay did not open\n");
    return 1;
  }
  struct {
    const char* name;
    Motion motion;
  } runs[] = {{"pointer still", Motion::kStill},
              {"pointer moving", Motion::kMoving},
              {"pointer moving, cat animating", Motion::kMovingAndAnimating}};
  for (const auto& r : runs) {
    Figures f = overlay.Run(ticks, r.motion);
    f.tick.Print(fmt::format("cursor-mode tick, {}", r.name));
    f.drawn.Print("  ticks that drew a frame");
    f.sample.Print("  displays and pointer sampled");
    f.place.Print("  window moved (ticks that moved it)");
    f.pump.Print("  events and frame");
  }
  return 0;
}
