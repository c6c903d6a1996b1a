#include "app/desktop/internal/desktopui/quickpanel/window.h"

#include <algorithm>
#include <utility>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/quickpanel/view.h"

namespace zuvi::desktopui::quickpanel {

namespace {

// The live model's redraw requests, from any thread, to the window's wake handle.
class WindowWaker final : public Waker {
 public:
  explicit WindowWaker(std::shared_ptr<gui::WakeHandle> handle) : handle_(std::move(handle)) {}
  void Wake() override { handle_->Wake(); }

 private:
  std::shared_ptr<gui::WakeHandle> handle_;
};

bool StillOpen(const gui::SdlApp& app, const gui::SdlWindow* w) {
  return std::ranges::any_of(app.windows(), [w](const auto& p) { return p.get() == w; });
}

class SdlQuickWindow final : public QuickWindow {
 public:
  SdlQuickWindow(gui::SdlApp& app, PanelState& state, std::function<void()> closed)
      : app_(app), state_(&state), closed_(std::move(closed)) {}

  ~SdlQuickWindow() override { Detach(); }

  base::Status Open(std::optional<::zuvi::quickpanel::Point> position) {
    PanelState& s = *state_;
    gui::WindowOptions o;
    o.title = std::string(kPanelTitle);
    auto [width, height] = PanelExtent(s.window_zoom);
    o.size = gui::Size{static_cast<float>(width), static_cast<float>(height)};
    const bool at_origin = position && position->X == 0 && position->Y == 0;
    if (position && !at_origin) {
      o.position = gui::ScreenPoint{static_cast<int>(position->X), static_cast<int>(position->Y)};
    }
    o.hidden = position.has_value();
    o.frameless = true;
    o.resizable = false;
    o.always_on_top = true;
    o.on_close = [this] {
      // The app destroys the window right after this.
      window_ = nullptr;
      Detach();
      if (auto closed = std::exchange(closed_, nullptr)) closed();
    };
    ZUVI_ASSIGN_OR_RETURN(window_,
                          app_.OpenWindow(std::move(o), [this](gui::Ui& ui) { View(ui); }));
    if (at_origin) window_->SetPosition(gui::ScreenPoint{0, 0});
    created_ms_ = app_clock_now();
    wake_ = std::make_shared<WindowWaker>(window_->waker());
    gui::SdlWindow* w = window_;
    s.native_focused = [w] { return w->focused(); };
    gui::SdlApp* app = &app_;
    s.quit = [app] { app->Quit(); };
    s.on_update = [this] { OnUpdate(); };
    return {};
  }

  void ShowAndFocus() override {
    if (window_ == nullptr) return;
    window_->Show(true);
    window_->Raise();
  }
  bool Visible() const override { return window_ != nullptr && window_->visible(); }
  bool Focused() const override { return window_ != nullptr && window_->focused(); }
  void Invalidate() override {
    if (window_ != nullptr) window_->waker()->Wake();
  }
  void Destroy() override {
    Detach();
    gui::SdlWindow* w = std::exchange(window_, nullptr);
    if (w == nullptr) return;
    closed_ = nullptr;
    gui::SdlApp* app = &app_;
    // A frame of this window may be running: it closes once the loop is back.
    app_.Post([app, w] {
      if (StillOpen(*app, w)) app->CloseWindow(w);
    });
  }

 private:
  static int64_t app_clock_now() { return base::RealClock().Now(); }

  // The panel stops drawing into or hearing from this window.
  void Detach() {
    if (state_ == nullptr) return;
    PanelState& s = *std::exchange(state_, nullptr);
    s.native_focused = nullptr;
    s.on_update = nullptr;
    s.panel_invalidate = nullptr;
    s.redraw_in = nullptr;
  }

  // After every change of the state: a panel that no longer shows hides its window.
  void OnUpdate() {
    if (state_ == nullptr || state_->visible || window_ == nullptr) return;
    gui::SdlWindow* w = window_;
    gui::SdlApp* app = &app_;
    app_.Post([app, w] {
      if (StillOpen(*app, w)) w->Hide();
    });
  }

  void View(gui::Ui& ui) {
    if (state_ == nullptr) return;
    PanelState& s = *state_;
    const bool focused = window_ != nullptr && window_->focused();
    // Losing the focus dismisses the panel unless it comes back within the grace time.
    if (was_focused_ && !focused && s.blur_due == 0) {
      s.blur_due = BlurDeadline(ui.FrameTime(), created_ms_);
    }
    was_focused_ = focused;
    PanelView(ui, desktopkit::For(ui.theme().dark), s, wake_);
  }

  gui::SdlApp& app_;
  PanelState* state_;
  std::function<void()> closed_;
  gui::SdlWindow* window_ = nullptr;
  std::shared_ptr<Waker> wake_;
  int64_t created_ms_ = 0;
  bool was_focused_ = false;
};

}  // namespace

int64_t BlurDeadline(int64_t now_ms, int64_t created_ms) {
  return std::max(now_ms + kBlurGraceMs, created_ms + kOpenGraceMs);
}

std::unique_ptr<QuickWindow> OpenSdlQuickWindow(gui::SdlApp& app, PanelState& state,
                                                std::optional<::zuvi::quickpanel::Point> position,
                                                std::function<void()> closed) {
  auto w = std::make_unique<SdlQuickWindow>(app, state, std::move(closed));
  if (!w->Open(position)) return nullptr;
  return w;
}

}  // namespace zuvi::desktopui::quickpanel
