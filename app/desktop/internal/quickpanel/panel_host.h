// The quick-panel role's panel: the paste controller, the panel's window and the open state of
// the current opening. The role builds one on its UI thread once the main loop runs and drives it
// from its role commands.
//
//   PanelHost panel({.context = ctx, .clipboard = applier, .platform = platform,
//                    .dispatch = post, .window = NewUnavailableWindow()});
//   panel.OpenWithTelemetry(activation.target, activation.error, activation.favorites, timing);
//   if (!panel.OpenAndVisible()) ... the opening failed; the role records it
//
// PanelWindow is the window the panel's views draw into (NewSdlPanelWindow, panel_window.h).
// Where no display can be opened the role uses NewUnavailableWindow, which cannot be shown: every
// opening is then reported as failed rather than pretending to be on screen. A window with a size
// is placed for each opening on the target's monitor, in the placement mode configured at that
// moment, when the platform offers PositionResolver (else the GUI framework places it).
//
// Thread safety: every method runs on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop/internal/quickpanel/controller.h"

namespace zuvi::quickpanel {

class PanelWindow {
 public:
  virtual ~PanelWindow() = default;
  // Shows and focuses the window; false when it cannot be shown.
  virtual bool Show() = 0;
  virtual void Hide() = 0;
  virtual bool Visible() = 0;
  virtual bool Focused() = 0;
  // The window's width and height in DIP; zero: the window is not placed.
  virtual std::pair<int64_t, int64_t> Extent() { return {0, 0}; }
  // Where the window's top-left corner goes (DIP) when it is next shown.
  virtual void MoveTo(const Point& at) { (void)at; }
};

// A window that cannot be shown: for a build without the panel's views.
std::unique_ptr<PanelWindow> NewUnavailableWindow();

// How an opening came about, for its timing samples.
struct OpenTiming {
  std::string trigger;
  std::string warmth;
  std::string action;
  int64_t pre_ipc_ns = 0;
  int64_t target_capture_ns = 0;
  int64_t process_launch_ns = 0;
  int64_t arrived_ns = 0;  // when the role received the activation (monotonic)
};

struct PanelHostOptions {
  base::Context context = base::Context::Background();
  const api::Client* client = nullptr;
  std::shared_ptr<ClipboardApplier> clipboard;          // required
  std::shared_ptr<Platform> platform;                   // required
  std::function<void(std::function<void()>)> dispatch;  // runs a function on the UI thread
  std::function<void(std::function<void()>)> spawn;     // empty: a detached thread
  base::Clock* clock = nullptr;
  std::unique_ptr<PanelWindow> window;  // required
  // The placement mode of each opening ("center", "cursor", "caret"); empty or absent: "center".
  std::function<std::string()> placement_mode = nullptr;
};

class PanelHost {
 public:
  explicit PanelHost(PanelHostOptions options);
  ~PanelHost();
  PanelHost(const PanelHost&) = delete;
  PanelHost& operator=(const PanelHost&) = delete;

  // Called with true or false when the window is shown or hidden.
  std::function<void(bool)> on_visibility;
  // Asked by the panel's views to start the floating stack with these history IDs.
  std::function<void(std::vector<std::string>)> on_start_stack;
  // Asked by the panel's views to show a view of the main window.
  std::function<void(std::string)> open_main;
  // Receives the controller's timing samples (may be called from a background task).
  std::function<void(observability::QuickPanelSample)> timing_sink;
  // The user's preferred display languages (the GUI framework's list), from which the panel's
  // views choose their interface language.
  std::vector<std::string> preferred_languages;

  // Opens a fresh panel for target; error_code is the capture's failure code ("" when none).
  void OpenWithTelemetry(const Target& target, const std::string& error_code, bool favorites,
                         OpenTiming timing);
  bool HasOpenState() const { return open_.has_value(); }
  // An open state marked visible whose window is visible.
  bool OpenAndVisible() const;
  bool Focused() const;
  void Focus();
  void FilterFavorites();
  bool FavoritesFilter() const { return open_ && open_->favorites; }
  // Records the outcome of the opening and dismisses it through the controller.
  void HideWithOutcome(const std::string& outcome);
  // The window's first history load of this opening ended; ok: the items arrived.
  void HistoryLoaded(bool ok);
  // An activation found the panel open and visible.
  void ReportAlreadyVisible(const OpenTiming& timing);
  const std::string& Outcome() const;
  // Releases the open state, then closes the applier and the platform.
  void Close();

  Controller& controller() { return *controller_; }

 private:
  // One opening, from OpenWithTelemetry until the panel hides: it yields one "open_attempt"
  // sample ("succeeded" once the window is shown and the history has arrived, "failed" when
  // either fails, "cancelled" when the panel hides first) and one "session" sample.
  struct OpenState {
    bool visible = false;
    bool favorites = false;
    std::string outcome;
    OpenTiming timing;
    int64_t started_ns = 0;
    bool open_finished = false;
    bool session_closed = false;
  };

  void SetVisible(bool visible);
  void Place();
  void Emit(observability::QuickPanelSample sample) const;
  void FinishOpen(const std::string& result, const std::string& code);
  void CloseSession();

  std::shared_ptr<ClipboardApplier> clipboard_;
  std::shared_ptr<Platform> platform_;
  std::unique_ptr<PanelWindow> window_;
  std::function<std::string()> placement_mode_;
  base::Clock* clock_;
  std::shared_ptr<Controller> controller_;
  std::optional<OpenState> open_;
  bool closed_ = false;
};

}  // namespace zuvi::quickpanel
