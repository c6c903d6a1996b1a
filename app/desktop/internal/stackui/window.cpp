#include "app/desktop/internal/stackui/window.h"

#include <thread>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/i18n/i18n.h"
#include "app/desktop/internal/quickpanel/x11_platform.h"
#include "app/desktop/internal/stackui/overlay_state.h"
#include "app/desktop/internal/stackui/tick.h"
#include "app/desktop/internal/stackui/views.h"
#include "base/clock.h"
#include "gui/sdl_host.h"

namespace zuvi::stackui {

namespace {

int64_t NowMs() { return base::RealClock().Now(); }

class StackWindow {
 public:
  explicit StackWindow(const WindowArgs& a) : args_(a), ctx_(base::Context::Background()) {
    auto [ctx, cancel] = base::WithCancel(a.ctx);
    ctx_ = ctx;
    cancel_ = std::move(cancel);
  }

  base::Status Run() {
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<gui::SdlApp> app, gui::SdlApp::Create(base::RealClock()));
    app_ = app.get();
    // Only to sample the pointer and read the displays.
    base::Result<std::unique_ptr<quickpanel::X11Platform>> native =
        quickpanel::X11Platform::Open({});
    if (native) {
      native_ = std::move(*native);
      sampler_ = PointerSampler(native_.get(), native_.get());
    }
    const std::string& mode = args_.desktop.color_mode;
    if (!mode.empty() && mode != "system") app_->SetThemeSource(mode);
    app_->Post([this] { Open(); });
    base::Status run = app_->Run();
    cancel_();
    if (loop_.joinable()) loop_.join();
    if (hold_.joinable()) hold_.join();
    win_ = nullptr;
    app_ = nullptr;
    if (native_) native_->Close();
    return run;
  }

 private:
  std::vector<quickpanel::Display> Displays() { return sampler_.Displays(); }
  Pointer Sample(const std::vector<quickpanel::Display>& displays) {
    return sampler_.Sample(displays);
  }

  DisplayMode Choose(const stackhelper::Snapshot& s, const Pointer& p, size_t displays) const {
    return SelectDisplayMode(s.DisplayModePref, s.ShortcutsActive, p.at.has_value(), displays);
  }

  void Open() {
    lang_ = std::string(i18n::ResolveLanguage(args_.desktop.language, app_->preferred_languages()));
    const std::vector<quickpanel::Display> displays = Displays();
    const Pointer p = Sample(displays);
    const DisplayMode mode = Choose(args_.initial, p, displays.size());
    state_ = std::make_unique<OverlayState>(args_.initial, mode, NowMs());
    const std::optional<Bounds> b = state_->NextBounds(p.at, p.anchor, displays);
    const Bounds at = b.value_or(Bounds{0, 0, WindowSize(mode, !args_.initial.Items.empty()).Width,
                                        WindowSize(mode, !args_.initial.Items.empty()).Height});
    gui::WindowOptions o = OverlayWindowOptions(at);
    o.on_close = [this] {
      win_ = nullptr;
      cancel_();
      app_->Quit();
    };
    base::Result<gui::SdlWindow*> opened =
        app_->OpenWindow(std::move(o), [this](gui::Ui& ui) { View(ui); });
    if (!opened) {
      app_->Quit();
      return;
    }
    win_ = *opened;
    if (mode == DisplayMode::kCursorStack) win_->SetInputRegion(std::vector<gui::RegionRect>{});
    win_->Show(false);
    Redraw();
    loop_ = std::thread([this] { Loop(); });
  }

  void View(gui::Ui& ui) {
    desktopkit::For(app_->dark()).Apply(ui);
    const OverlayState::ViewInputs in = state_->View(NowMs(), app_->preferences().reduced_motion);
    ViewProps props;
    props.snapshot = in.snapshot;
    props.actions = args_.actions;
    props.on_bar_layout = [this](float x, float y, float w, float h) {
      if (win_ == nullptr) return;
      if (std::optional<gui::RegionRect> r = state_->BarRegion(x, y, w, h)) {
        win_->SetInputRegion(std::vector<gui::RegionRect>{*r});
      }
    };
    Render(ui, in.mode, in.cat, lang_, props);
  }

  void Redraw() {
    if (win_ != nullptr) win_->waker()->Wake();
  }

  // Own thread: posts ticks and signals to the main thread.
  void Loop() {
    int64_t n = 0;
    int64_t next_tick = base::RealClock().MonotonicNanos() / 1'000'000 + kTickMs;
    while (!ctx_.Done()) {
      const int64_t now = base::RealClock().MonotonicNanos() / 1'000'000;
      auto [c, cancel] = base::WithTimeout(ctx_, std::max<int64_t>(next_tick - now, 1));
      base::Result<Signal> sig = args_.signals->Receive(c);
      if (sig) {
        app_->Post([this, s = *sig] { OnSignal(s); });
      } else if (sig.error().Is(base::kErrClosed)) {
        break;
      }
      if (base::RealClock().MonotonicNanos() / 1'000'000 >= next_tick) {
        next_tick += kTickMs;
        const int64_t tick = ++n;
        app_->Post([this, tick] { OnTick(tick); });
      }
    }
    app_->Post([this] { Quit(); });
  }

  void OnTick(int64_t tick) {
    if (win_ == nullptr || state_->closing()) return;
    const TickWork w =
        OverlayTick(*state_, sampler_, tick, NowMs(), app_->preferences().reduced_motion);
    Place(w.place);
    if (w.redraw) Redraw();
  }

  void OnSignal(const Signal& s) {
    if (win_ == nullptr) return;
    const std::vector<quickpanel::Display> displays = Displays();
    const Pointer p = Sample(displays);
    const DisplayMode mode = Choose(s.snapshot, p, displays.size());
    switch (state_->Apply(s, mode, NowMs())) {
      case SignalOutcome::kIgnored:
        return;
      case SignalOutcome::kQuit:
        Quit();
        return;
      case SignalOutcome::kHoldThenQuit:
        Redraw();
        // A thread of its own, so that the loop's ticks and signals go on meanwhile.
        hold_ = std::thread([this] {
          (void)ctx_.SleepFor(kCompletionHoldMs);
          app_->Post([this] { Quit(); });
        });
        return;
      case SignalOutcome::kShow:
        break;
    }
    if (mode == DisplayMode::kCursorStack) {
      state_->ForgetBar();
      win_->SetInputRegion(std::vector<gui::RegionRect>{});
    }
    Place(state_->NextBounds(p.at, p.anchor, displays));
    Redraw();
  }

  void Place(const std::optional<Bounds>& b) {
    if (b && win_ != nullptr) PlaceOverlay(*win_, *b);
  }

  void Quit() {
    if (win_ != nullptr) {
      win_->SetInputRegion(std::vector<gui::RegionRect>{});
      win_->Hide();
      gui::SdlWindow* w = win_;
      win_ = nullptr;
      app_->CloseWindow(w);
    }
    cancel_();
    app_->Quit();
  }

  WindowArgs args_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  gui::SdlApp* app_ = nullptr;
  std::unique_ptr<quickpanel::X11Platform> native_;  // main thread
  PointerSampler sampler_{nullptr, nullptr};         // over native_
  std::unique_ptr<OverlayState> state_;
  std::string lang_;
  gui::SdlWindow* win_ = nullptr;  // main thread
  std::thread loop_;
  std::thread hold_;  // the completion's pause before quitting
};

}  // namespace

gui::WindowOptions OverlayWindowOptions(const Bounds& at) {
  return gui::FloatingPanelOptions(
      "Zuvi Floating Stack", {static_cast<float>(at.w), static_cast<float>(at.h)},
      gui::ScreenPoint{static_cast<int>(at.x), static_cast<int>(at.y)});
}

void PlaceOverlay(gui::SdlWindow& win, const Bounds& b) {
  // A new size takes a new surface and a full repaint; following the pointer only moves.
  const gui::Size size{static_cast<float>(b.w), static_cast<float>(b.h)};
  if (win.size().w != size.w || win.size().h != size.h) win.SetSize(size);
  win.MovePanel(gui::ScreenPoint{static_cast<int>(b.x), static_cast<int>(b.y)});
}

base::Status RunWindow(const WindowArgs& args) {
  StackWindow w(args);
  return w.Run();
}

}  // namespace zuvi::stackui
