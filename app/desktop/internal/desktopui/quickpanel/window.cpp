#include "app/desktop/internal/desktopui/quickpanel/window.h"

#include <utility>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/live_client.h"
#include "app/desktop/internal/desktopui/quickpanel/filters.h"
#include "app/desktop/internal/desktopui/quickpanel/live_quick.h"
#include "app/desktop/internal/desktopui/quickpanel/merge.h"
#include "app/desktop/internal/desktopui/quickpanel/view.h"
#include "app/desktop/internal/quickpanel/controller.h"

namespace zuvi::desktopui::quickpanel {

// The live model's redraw requests, from any thread, to the window's wake handle.
class SessionWindow::WindowWaker final : public Waker {
 public:
  explicit WindowWaker(std::shared_ptr<gui::WakeHandle> handle) : handle_(std::move(handle)) {}
  void Wake() override { handle_->Wake(); }

 private:
  std::shared_ptr<gui::WakeHandle> handle_;
};

SessionWindow::SessionWindow(gui::SdlApp& app, base::Context ctx, api::Client client)
    : app_(app), ctx_(std::move(ctx)), client_(std::move(client)) {}

SessionWindow::~SessionWindow() {
  *alive_ = false;
  Hide();
}

std::pair<int64_t, int64_t> SessionWindow::Extent() {
  return {static_cast<int64_t>(kPanelWidth), static_cast<int64_t>(kPanelHeight)};
}

bool SessionWindow::Show() {
  if (window_ != nullptr) {
    window_->Raise();
    return true;
  }
  ::zuvi::quickpanel::PanelHost* host = host_;
  state_ = NewPanelState(ctx_, NewApiLiveClient(client_), "system", [host](std::string_view route) {
    if (host != nullptr && host->open_main) host->open_main(std::string(route));
  });
  if (host != nullptr) {
    state_->live->system = host->controller().shared_from_this();
    state_->on_start_stack = host->on_start_stack;
  }
  InstallMerger(*state_, NewApiMergeService(client_));
  RestoreResume(*state_, std::exchange(resume_, PanelResume{}));
  if (host != nullptr && host->FavoritesFilter()) SetFavoriteFilter(*state_, true);
  NormalizeFilters(*state_);
  ApplySearch(*state_);

  gui::WindowOptions o;
  o.title = std::string(kPanelTitle);
  o.size = gui::Size{kPanelWidth, kPanelHeight};
  if (position_) o.position = gui::ScreenPoint{int(position_->X), int(position_->Y)};
  o.frameless = true;
  o.resizable = false;
  o.always_on_top = true;
  o.on_close = [this] {
    closing_ = true;
    if (host_ != nullptr) host_->HideWithOutcome("dismissed_escape");
    closing_ = false;
    window_ = nullptr;
  };
  base::Result<gui::SdlWindow*> opened =
      app_.OpenWindow(std::move(o), [this](gui::Ui& ui) { View(ui); });
  if (!opened) {
    state_.reset();
    return false;
  }
  window_ = *opened;
  wake_ = std::make_shared<WindowWaker>(window_->waker());
  gui::SdlWindow* w = window_;
  state_->native_focused = [w] { return w->focused(); };
  was_focused_ = false;
  history_reported_ = false;
  window_->Raise();
  return true;
}

void SessionWindow::Hide() {
  gui::SdlWindow* w = std::exchange(window_, nullptr);
  // The state goes after the frame that may be running: a hide can come from inside it.
  std::unique_ptr<PanelState> state = std::move(state_);
  if (state) resume_ = TakeResume(*state, host_ != nullptr ? &host_->controller() : nullptr);
  if (w == nullptr) return;
  if (closing_) {
    app_.Post([state = std::shared_ptr<PanelState>(std::move(state))] {});
    return;
  }
  app_.Post([this, w, alive = alive_, state = std::shared_ptr<PanelState>(std::move(state))] {
    if (*alive) app_.CloseWindow(w);
  });
}

bool SessionWindow::Focused() { return window_ != nullptr && window_->focused(); }

void SessionWindow::View(gui::Ui& ui) {
  if (!state_) return;
  PanelState& s = *state_;
  bool focused = window_ != nullptr && window_->focused();
  // Losing the focus dismisses the panel unless it comes back within the grace time.
  if (was_focused_ && !focused && s.blur_due == 0) s.blur_due = ui.FrameTime() + kBlurGraceMs;
  was_focused_ = focused;
  PanelView(ui, desktopkit::For(ui.theme().dark), s, wake_);
  AfterFrame();
}

void SessionWindow::AfterFrame() {
  if (!state_ || host_ == nullptr) return;
  const LiveState& live = *state_->live->view().live;
  if (!history_reported_ && (live.loaded || !live.read_error.empty())) {
    history_reported_ = true;
    host_->HistoryLoaded(live.loaded);
  }
  if (!state_->visible && window_ != nullptr) {
    // The panel closed itself (a view of the main window, the stack) without the controller
    // hiding it: hide through the host so that the opening is recorded.
    app_.Post([this, alive = alive_] {
      if (*alive && window_ != nullptr && host_ != nullptr) host_->HideWithOutcome("");
    });
  }
}

}  // namespace zuvi::desktopui::quickpanel
