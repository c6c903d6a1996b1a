// The quick-panel role's window: every opening gets a new panel state with its own live model
// (over the role's service client) and a new frameless, always-on-top window drawing PanelView.
// The role's PanelHost drives it (Show, Hide, Focused); the panel's paste controller is the
// host's, shared with the state of the opening, and so are its open_main and on_start_stack.
//
//   auto window = std::make_unique<SessionWindow>(app, ctx, client);
//   SessionWindow* raw = window.get();
//   PanelHost host({..., .window = std::move(window)});
//   raw->Attach(&host);
//
// Ownership: the app and the attached host must outlive the window (the host owns it).
// Thread safety: UI thread only (the app's thread); the live model wakes the window from its own
// threads through the window's thread-safe wake handle.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/quickpanel/resume.h"
#include "app/desktop/internal/desktopui/quickpanel/state.h"
#include "app/desktop/internal/quickpanel/panel_host.h"
#include "base/context.h"
#include "gui/sdl_host.h"
#include "internal/localapi/localapi.h"

namespace zuvi::desktopui::quickpanel {

inline constexpr std::string_view kPanelTitle = "zuvi · 快捷面板";
inline constexpr int64_t kBlurGraceMs = 100;

class SessionWindow final : public ::zuvi::quickpanel::PanelWindow {
 public:
  SessionWindow(gui::SdlApp& app, base::Context ctx, api::Client client);
  ~SessionWindow() override;

  void Attach(::zuvi::quickpanel::PanelHost* host) { host_ = host; }

  bool Show() override;
  void Hide() override;
  bool Visible() override { return window_ != nullptr; }
  bool Focused() override;
  std::pair<int64_t, int64_t> Extent() override;
  void MoveTo(const ::zuvi::quickpanel::Point& at) override { position_ = at; }

  // The state of the open panel (null while hidden), for tests and measurements.
  PanelState* state() { return state_.get(); }
  gui::SdlWindow* window() const { return window_; }

 private:
  class WindowWaker;
  void View(gui::Ui& ui);
  void AfterFrame();

  gui::SdlApp& app_;
  base::Context ctx_;
  api::Client client_;
  ::zuvi::quickpanel::PanelHost* host_ = nullptr;
  gui::SdlWindow* window_ = nullptr;
  std::unique_ptr<PanelState> state_;
  std::shared_ptr<Waker> wake_;
  std::optional<::zuvi::quickpanel::Point> position_;
  PanelResume resume_;
  bool was_focused_ = false;
  bool history_reported_ = false;
  bool closing_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zuvi::desktopui::quickpanel
