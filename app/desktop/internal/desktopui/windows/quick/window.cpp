#include "app/desktop/internal/desktopui/windows/quick/window.h"

#include <algorithm>
#include <utility>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/windows/quick/satellite_host.h"
#include "app/desktop/internal/desktopui/windows/quick/satellite_size.h"
#include "app/desktop/internal/desktopui/windows/quick/satellite_view.h"
#include "app/desktop/internal/desktopui/windows/quick/view.h"

namespace zuvi::desktopui::quickpanel {

namespace {

constexpr int kFlyoutGap = 8;
// The transparent band around a flyout's box that its shadow falls into, where transparency shows
// (elsewhere the band would show black, so there is none).
constexpr int kFlyoutShadow = 12;
int FlyoutShadow(const gui::SdlApp& app) { return app.ShowsTransparency() ? kFlyoutShadow : 0; }

// The live model's redraw requests, from any thread, to the window's wake handle.
class WindowWaker final : public Waker {
 public:
  explicit WindowWaker(std::shared_ptr<gui::WakeHandle> handle) : handle_(std::move(handle)) {}
  void Wake() override { handle_->Wake(); }

 private:
  std::shared_ptr<gui::WakeHandle> handle_;
};

bool StillOpen(const gui::SdlApp& app, const gui::SdlWindow* w) {
  return w != nullptr &&
         std::ranges::any_of(app.windows(), [w](const auto& p) { return p.get() == w; });
}

void CloseLater(gui::SdlApp& app, gui::SdlWindow* w) {
  if (w == nullptr) return;
  gui::SdlApp* a = &app;
  // A frame of this window may be running: it closes once the loop is back.
  a->Post([a, w] {
    if (StillOpen(*a, w)) a->CloseWindow(w);
  });
}

// What the windows' callbacks reach: the panel's state until the window is detached from it.
// Shared with the callbacks, so that a frame or event that comes after the window object is gone
// finds nothing to draw instead of a dangling window object.
struct Link {
  PanelState* state = nullptr;
  gui::SdlWindow* panel = nullptr;
  std::shared_ptr<Waker> wake;
  std::function<void()> closed;
  int64_t created_ms = 0;
  bool was_focused = false;
};

// The panel stops hearing from the windows: their callbacks are taken out of the state.
void DetachState(Link& link) {
  PanelState* s = std::exchange(link.state, nullptr);
  link.panel = nullptr;
  link.closed = nullptr;
  if (s == nullptr) return;
  s->native_focused = nullptr;
  s->on_update = nullptr;
  s->panel_invalidate = nullptr;
  s->satellite_invalidate = nullptr;
  s->redraw_in = nullptr;
  s->measure_text = nullptr;
  s->sync_suggestions = nullptr;
  s->suggest_invalidate = nullptr;
  s->satellite_measured_ok = false;
}

// A never-focused window beside an anchor rectangle of the panel window.
class SdlFlyout final : public FlyoutHandle {
 public:
  using Content = std::function<void(gui::Ui&, PanelState&)>;
  SdlFlyout(gui::SdlApp& app, std::shared_ptr<Link> link, FlyoutSpec spec, int shadow,
            Content content)
      : app_(app),
        link_(std::move(link)),
        spec_(std::move(spec)),
        shadow_(shadow),
        content_(std::move(content)) {}
  ~SdlFlyout() override { Destroy(); }

  bool Open() {
    const gui::ScreenPoint at = Where();
    // Only the rounded root shows (with a compositor).
    gui::WindowOptions o = gui::FloatingPanelOptions(std::string(kPanelTitle),
                                                     WindowSize(spec_.width, spec_.height), at);
    std::shared_ptr<Link> link = link_;
    auto wake = std::make_shared<std::shared_ptr<gui::WakeHandle>>();
    base::Result<gui::SdlWindow*> w =
        app_.OpenWindow(std::move(o), [link, content = content_](gui::Ui& ui) {
          if (link->state != nullptr) content(ui, *link->state);
        });
    if (!w) return false;
    window_ = *w;
    *wake = window_->waker();
    wake_ = wake;
    placed_ = at;
    return true;
  }

  void Destroy() override { CloseLater(app_, std::exchange(window_, nullptr)); }
  void Hide() override {
    if (StillOpen(app_, window_)) window_->Hide();
  }
  void Invalidate() override {
    if (!StillOpen(app_, window_)) return;
    Place();  // the panel may have moved
    window_->waker()->Wake();
  }
  void SetAnchor(PanelRect anchor) override {
    spec_.anchor = anchor;
    Place();
  }
  void SetSize(int width, int height) override {
    spec_.width = width;
    spec_.height = height;
    if (StillOpen(app_, window_)) window_->SetSize(WindowSize(width, height));
    Place();
  }
  void ShowInactive() override {
    if (StillOpen(app_, window_)) window_->Show(false);
  }

  // Keeps the window beside its anchor after the panel moved.
  void Follow() { Place(); }
  // The top of the flyout's box on the screen as the window stands now; none without a window.
  std::optional<int> BoxTop() const {
    if (!StillOpen(app_, window_)) return std::nullopt;
    return window_->position().y + shadow_;
  }

 private:
  gui::Size WindowSize(int width, int height) const {
    return gui::Size{static_cast<float>(width + 2 * shadow_),
                     static_cast<float>(height + 2 * shadow_)};
  }
  // The window's top-left corner on the screen for its box's placement beside the anchor. Above
  // the anchor ("top-start") without room up to the screen's top, the box goes below it.
  gui::ScreenPoint Where() const {
    gui::ScreenPoint origin;
    if (StillOpen(app_, link_->panel)) origin = link_->panel->position();
    const PanelRect& a = spec_.anchor;
    int x = origin.x + a.x + a.w + kFlyoutGap;
    int y = origin.y + a.y;
    if (spec_.placement == kPlaceRight) y += a.h / 2 - spec_.height / 2;
    if (spec_.placement == "top-start") {
      x = origin.x + a.x;
      y = origin.y + a.y - kFlyoutGap - spec_.height;
      if (y < 0) y = origin.y + a.y + a.h + kFlyoutGap;
    }
    return {x - shadow_, std::max(y, 0) - shadow_};
  }
  void Place() {
    if (!StillOpen(app_, window_)) return;
    gui::ScreenPoint at = Where();
    if (at == placed_) return;
    placed_ = at;
    window_->SetPosition(at);
  }

  gui::SdlApp& app_;
  std::shared_ptr<Link> link_;
  FlyoutSpec spec_;
  int shadow_;  // the band around the box, on each side
  Content content_;
  gui::SdlWindow* window_ = nullptr;
  gui::ScreenPoint placed_;
  std::shared_ptr<std::shared_ptr<gui::WakeHandle>> wake_;

 public:
  // A redraw request that outlives the window harmlessly, unlike its Ui.
  std::function<void()> Waker() const {
    return [wake = wake_] {
      if (wake && *wake) (*wake)->Wake();
    };
  }
};

class SdlQuickWindow final : public QuickWindow {
 public:
  SdlQuickWindow(gui::SdlApp& app, PanelState& state, std::function<void()> closed)
      : app_(app), link_(std::make_shared<Link>()) {
    link_->state = &state;
    link_->closed = std::move(closed);
  }
  ~SdlQuickWindow() override { Detach(); }

  base::Status Open(std::optional<::zuvi::quickpanel::Point> position) {
    PanelState& s = *link_->state;
    // Where shown child windows cannot be moved reliably, the satellites keep one placement.
    s.stable_satellite = app_.video_driver() == "wayland";
    s.satellite_measured_ok = false;
    gui::WindowOptions o;
    o.title = PanelTitle(s);
    auto [width, height] = PanelExtent(s.window_zoom);
    o.size = gui::Size{static_cast<float>(width), static_cast<float>(height)};
    const bool at_origin = position && position->X == 0 && position->Y == 0;
    if (position && !at_origin) {
      o.position = gui::ScreenPoint{static_cast<int>(position->X), static_cast<int>(position->Y)};
    }
    o.hidden = position.has_value();
    o.frameless = true;
    // Only the rounded root shows: around its corners the window is transparent, or cut to the
    // root's outline where no compositing manager draws transparency.
    o.transparent = true;
    o.clear = gui::Color{};
    o.resizable = false;
    o.always_on_top = true;
    std::shared_ptr<Link> link = link_;
    o.on_close = [link] {
      // The app destroys the window right after this; the satellite goes with the window
      // object, which the closed callback releases.
      std::function<void()> closed = std::exchange(link->closed, nullptr);
      DetachState(*link);
      if (closed) closed();
    };
    ZUVI_ASSIGN_OR_RETURN(gui::SdlWindow * w,
                          app_.OpenWindow(std::move(o), [link](gui::Ui& ui) { View(*link, ui); }));
    link_->panel = w;
    if (at_origin) w->SetPosition(gui::ScreenPoint{0, 0});
    link_->created_ms = base::RealClock().Now();
    link_->wake = std::make_shared<WindowWaker>(w->waker());
    s.native_focused = [w] { return w->focused(); };
    gui::SdlApp* app = &app_;
    s.quit = [app] { app->Quit(); };
    sync_.satellite = &satellite_;
    sync_.sized_zoom = s.window_zoom;
    sync_.make_satellite = [this](const FlyoutSpec& spec) -> std::unique_ptr<FlyoutHandle> {
      auto wake = std::make_shared<std::function<void()>>();
      const int shadow = FlyoutShadow(app_);
      auto f = std::make_unique<SdlFlyout>(
          app_, link_, spec, shadow, [wake, shadow](gui::Ui& ui, PanelState& st) {
            SatelliteView(ui, desktopkit::For(ui.theme().dark), st, shadow);
            st.satellite_invalidate = *wake;
          });
      if (!f->Open()) return nullptr;
      // Redraw requests reach the window's wake handle, never a Ui that is gone.
      *wake = f->Waker();
      if (link_->state != nullptr) link_->state->satellite_invalidate = *wake;
      return f;
    };
    s.sync_suggestions = [this](PanelRect anchor, int height) { SyncSuggestions(anchor, height); };
    // The suggestion flyout opens above the search field.
    s.suggest_below = false;
    sync_.resize = [app, w](int width, int height) {
      if (StillOpen(*app, w)) {
        w->SetSize(gui::Size{static_cast<float>(width), static_cast<float>(height)});
      }
    };
    sync_.hide_panel = [app, w] {
      app->Post([app, w] {
        if (StillOpen(*app, w)) w->Hide();
      });
    };
    s.on_update = [this] {
      if (link_->state != nullptr) SyncWindows(*link_->state, sync_);
    };
    return {};
  }

  void ShowAndFocus() override {
    if (!StillOpen(app_, link_->panel)) return;
    link_->panel->Show(true);
    link_->panel->Raise();
  }
  bool Visible() const override { return StillOpen(app_, link_->panel) && link_->panel->visible(); }
  bool Focused() const override { return StillOpen(app_, link_->panel) && link_->panel->focused(); }
  void Invalidate() override {
    if (StillOpen(app_, link_->panel)) link_->panel->waker()->Wake();
  }
  void Destroy() override {
    gui::SdlWindow* w = link_->panel;
    Detach();
    CloseLater(app_, w);
  }

 private:
  static void View(Link& link, gui::Ui& ui) {
    if (link.state == nullptr || link.panel == nullptr) return;
    PanelState& s = *link.state;
    const bool focused = link.panel->focused();
    // Losing the focus dismisses the panel unless it comes back within the grace time.
    if (link.was_focused && !focused && s.blur_due == 0) {
      s.blur_due = BlurDeadline(ui.FrameTime(), link.created_ms);
    }
    link.was_focused = focused;
    // The panel's frame lends its measurer to the sizes computed while it draws.
    TextMeasureFn previous = std::exchange(
        s.measure_text, [&ui](std::string_view text, const gui::TextStyle& style, float width) {
          return ui.MeasureText(text, style, width);
        });
    PanelView(ui, desktopkit::For(ui.theme().dark), s, link.wake);
    // The satellite follows the active row and what it shows.
    const bool wanted = s.visible && SatelliteWanted(s);
    bool stale = wanted != (s.satellite_width > 0);
    if (wanted && !stale) {
      auto [pw, ph] = PanelExtent(s.window_zoom);
      stale = SatelliteSize(s) != std::pair{s.satellite_width, s.satellite_height} ||
              SatelliteAnchorBounds(s, static_cast<int>(pw), static_cast<int>(ph)) !=
                  s.satellite_anchor;
    }
    s.measure_text = std::move(previous);
    if (stale && s.on_update) s.on_update();
  }

  // Places, sizes, shows and hides the suggestion flyout (height 0: nothing to show).
  void SyncSuggestions(PanelRect anchor, int height) {
    PanelState* s = link_->state;
    if (s == nullptr) return;
    if (height <= 0) {
      if (suggest_shown_) {
        suggest_shown_ = false;
        s->suggest_below = false;
        if (suggest_) suggest_->Hide();
      }
      return;
    }
    const bool moved = anchor != suggest_anchor_;
    const bool resized = anchor.w != suggest_anchor_.w || height != suggest_height_;
    suggest_anchor_ = anchor;
    suggest_height_ = height;
    if (suggest_) {
      if (suggest_shown_ && moved && resized && s->stable_satellite) {
        suggest_->Hide();
        suggest_shown_ = false;
      }
      if (moved) suggest_->SetAnchor(anchor);
      if (resized) suggest_->SetSize(anchor.w, height);
    } else {
      auto wake = std::make_shared<std::function<void()>>();
      const int shadow = FlyoutShadow(app_);
      auto f = std::make_unique<SdlFlyout>(
          app_, link_, FlyoutSpec{"top-start", anchor, anchor.w, height}, shadow,
          [wake, shadow](gui::Ui& ui, PanelState& st) {
            SuggestionFlyoutView(ui, desktopkit::For(ui.theme().dark), st, shadow);
            st.suggest_invalidate = *wake;
          });
      if (!f->Open()) return;
      *wake = f->Waker();
      suggest_ = std::move(f);
      drawn_version_ = s->suggestion_cache.version - 1;
    }
    // Redrawn only for new offers or a first show.
    if (s->suggestion_cache.version != drawn_version_ || !suggest_shown_) {
      drawn_version_ = s->suggestion_cache.version;
      suggest_->Invalidate();
    }
    if (!suggest_shown_) {
      suggest_shown_ = true;
      suggest_->ShowInactive();
    }
    suggest_->Follow();
    RecheckSuggestionSide(*s);
  }

  // Whether the shown flyout ended up below the search field (it is placed above when there is
  // room, and the window manager has the last word); the list is ordered from that side.
  void RecheckSuggestionSide(PanelState& s) {
    if (!suggest_shown_ || !suggest_ || !StillOpen(app_, link_->panel)) return;
    std::optional<int> top = suggest_->BoxTop();
    if (!top) return;
    const bool below =
        SuggestionBelow(*top, link_->panel->position().y, suggest_anchor_, suggest_height_);
    if (below == s.suggest_below) return;
    s.suggest_below = below;
    suggest_->Invalidate();
  }

  // The panel stops drawing into or hearing from this window and its flyouts.
  void Detach() {
    satellite_.Destroy();
    if (suggest_) suggest_->Destroy();
    suggest_.reset();
    suggest_shown_ = false;
    DetachState(*link_);
  }

  gui::SdlApp& app_;
  std::shared_ptr<Link> link_;
  SatelliteHost satellite_;
  WindowSync sync_;
  std::unique_ptr<SdlFlyout> suggest_;
  PanelRect suggest_anchor_;
  int suggest_height_ = 0;
  uint64_t drawn_version_ = 0;
  bool suggest_shown_ = false;
};

}  // namespace

bool SuggestionBelow(int flyout_top, int panel_top, PanelRect anchor, int height) {
  return height > 0 && anchor.h > 0 && flyout_top >= panel_top + anchor.y + anchor.h;
}

int64_t BlurDeadline(int64_t now_ms, int64_t created_ms) {
  return std::max(now_ms + kBlurGraceMs, created_ms + kOpenGraceMs);
}

std::string PanelTitle(const PanelState& state) { return "zuvi · " + Tr(state, "快捷面板"); }

std::unique_ptr<QuickWindow> OpenSdlQuickWindow(gui::SdlApp& app, PanelState& state,
                                                std::optional<::zuvi::quickpanel::Point> position,
                                                std::function<void()> closed) {
  auto w = std::make_unique<SdlQuickWindow>(app, state, std::move(closed));
  if (!w->Open(position)) return nullptr;
  return w;
}

}  // namespace zuvi::desktopui::quickpanel
