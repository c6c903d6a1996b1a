// The quick-panel role's panel object: one per role process, driven by the role's pipe commands
// on the UI thread. Each activation that finds the panel hidden becomes a new session: a fresh
// panel state over its own live model, a new paste controller, a new window and a new timing
// record. A session ends when the controller hides the panel (and no action still runs), when a
// newer activation supersedes it, when its window is closed, or at role exit. Only a few choices
// (query, filters, zoom steps, a failed action's text, an unfinished merged paste) carry over to
// the next session.
//
//   ProcessPanel panel({.context = ctx, .client = &client, .live_client = ..., .clipboard = ...,
//                       .platform = native, .settings = ..., .root = ..., .post = ...,
//                       .spawn = ..., .open_window = ...});
//   panel.on_visibility = ...; panel.telemetry = ...;
//   commands.SetPanel(&panel);
//
// Every callback of a session (the controller's, the window's, the deferred release) first checks
// that its session is still the current one.
//
// Thread safety: UI thread only, except that the controller's timing samples may arrive on its
// background task; they reach the session's record (which locks itself) and the sink.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/live/live_client.h"
#include "app/desktop/internal/desktopui/windows/quick/captured_platform.h"
#include "app/desktop/internal/desktopui/windows/quick/merge.h"
#include "app/desktop/internal/desktopui/windows/quick/quick_window.h"
#include "app/desktop/internal/desktopui/windows/quick/resume.h"
#include "app/desktop/internal/desktopui/windows/quick/telemetry.h"
#include "app/desktop/internal/quickpanel/controller.h"
#include "app/desktop/internal/quickpanel/panel_role.h"
#include "base/clock.h"
#include "base/context.h"
#include "internal/localconfig/model.h"

namespace zuvi::desktopui::quickpanel {

struct ProcessPanelOptions {
  base::Context context = base::Context::Background();  // every session derives from it
  const api::Client* client = nullptr;                  // the controller's client
  // A client of the service for each session's live model; empty: one over client.
  std::function<std::shared_ptr<LiveClient>()> live_client;
  // The merge service of each session; empty: the panel offers no merge.
  std::function<std::shared_ptr<MergeService>()> merger;
  std::shared_ptr<::zuvi::quickpanel::ClipboardApplier> clipboard;  // required
  std::shared_ptr<::zuvi::quickpanel::Platform> platform;           // required
  // The whole configuration as it stands now.
  std::function<config::Config()> settings;
  // Asks the main window to open a route ("main", "settings", ...).
  std::function<void(std::string_view)> root;
  // Runs a function on the UI loop (any thread).
  std::function<void(std::function<void()>)> post;
  // Runs a function on a short background task; empty: a detached thread.
  std::function<void(std::function<void()>)> spawn;
  QuickWindowOpener open_window;  // required
  // The displays as the GUI framework sees them; empty: the platform's own list, if any.
  std::function<std::vector<::zuvi::quickpanel::Display>()> displays;
  base::Clock* clock = nullptr;  // null: the context's clock
};

class ProcessPanel final : public ::zuvi::quickpanel::PanelRole {
 public:
  explicit ProcessPanel(ProcessPanelOptions options);
  ~ProcessPanel() override;
  ProcessPanel(const ProcessPanel&) = delete;
  ProcessPanel& operator=(const ProcessPanel&) = delete;

  // Set by the role before the first activation; each may stay empty.
  std::vector<std::string> preferred_languages;
  std::function<void(bool)> on_visibility;
  std::function<void(std::vector<std::string>)> on_start_stack;
  TelemetrySink telemetry;

  void OpenWithTelemetry(const ::zuvi::quickpanel::Target& target, const std::string& error_code,
                         bool favorites, ::zuvi::quickpanel::OpenTiming timing) override;
  bool Visible() const override;
  bool Focused() const override;
  void Focus() override;
  void FilterFavorites() override;
  void HideWithOutcome(const std::string& outcome) override;
  // At role exit: releases the session with its window, then closes the clipboard and platform.
  void Close();

  // The open session's state (null when none), for the role and tests.
  PanelState* state() { return session_ ? session_->state.get() : nullptr; }
  QuickWindow* window() { return session_ ? session_->window.get() : nullptr; }
  ::zuvi::quickpanel::Controller* controller() {
    return session_ ? session_->controller.get() : nullptr;
  }
  const PanelResume& resume() const { return resume_; }

 private:
  struct Session {
    uint64_t serial = 0;
    base::CancelFunc cancel;
    std::unique_ptr<PanelState> state;
    std::shared_ptr<::zuvi::quickpanel::Controller> controller;
    std::unique_ptr<QuickWindow> window;
    bool release_pending = false;
  };

  std::unique_ptr<PanelState> NewOpenState(const base::Context& ctx, bool favorites);
  std::optional<::zuvi::quickpanel::Point> ResolvePosition(const PanelState& s);
  bool Current(uint64_t serial) const { return session_ && session_->serial == serial; }
  void OnVisible(uint64_t serial, bool visible);
  void OnChanged(uint64_t serial);
  void Release(uint64_t serial, bool destroy);
  void Spawn(std::function<void()> fn);

  ProcessPanelOptions options_;
  base::Clock* clock_;
  std::shared_ptr<CapturedPlatform> native_;
  std::unique_ptr<Session> session_;
  uint64_t next_serial_ = 0;
  PanelResume resume_;
  bool closed_ = false;
  // Held only by the panel: deferred steps check it before touching the panel.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

// The session outcome an action's result sample implies ("" for none).
std::string OutcomeOfActionResult(const observability::QuickPanelSample& sample);

}  // namespace zuvi::desktopui::quickpanel
