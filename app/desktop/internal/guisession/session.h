// The controller of the gui role's one window: it asks the helper role to start the runtime,
// shows the preparing screen meanwhile (at least 1 s, with a slow notice after 5 s and the failure
// with retry), then the main window, and decides whether a quit may go ahead now or must wait for
// the request in flight.
//
//   guisession::Session s(clock, ctx, host);
//   s.StartRuntime("");            // on the UI thread, once the window exists
//   window.SetView([&](gui::Ui& ui) { s.View(ui); });
//
// The main window itself is reached only through MainWindow, which the main window's model
// implements; until one is built the session draws the preparing screen.
//
// Thread safety: every method runs on the UI thread. The helper request runs on a tracked
// background thread that hands its completion to the UI thread through the host and waits for it;
// Close waits for every tracked thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/desktop/internal/preparingscreen/preparingscreen.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
#include "gui/ui.h"
#include "internal/startuptrace/startuptrace.h"

namespace zuvi::guisession {

// The main window as the session drives it.
class MainWindow {
 public:
  virtual ~MainWindow() = default;
  // Applies finished background work (its loads go on while the preparing screen shows).
  virtual void Poll() = 0;
  virtual void View(gui::Ui& ui) = 0;
  // Opens a route from outside ("settings", "devices:<id>", ...).
  virtual void Open(std::string_view route) = 0;
  // The first history read has been applied.
  virtual bool Loaded() const = 0;
  virtual void Close() = 0;
  // Closing the window in lightweight mode: true when the main window shows its lightweight-close
  // prompt instead, so the window stays.
  virtual bool RequestLightweightClose() { return false; }
  // A toast over the main window; status: "information", "success", "error", ...
  virtual void ShowToast(std::string_view status, std::string_view title,
                         std::string_view description, std::string_view id) = 0;
};

// The setup wizard as the session shows it while the profile's setup is required.
class SetupScreen {
 public:
  virtual ~SetupScreen() = default;
  virtual void View(gui::Ui& ui) = 0;
  // True when the window may close now; otherwise then runs once the wizard let go.
  virtual bool RequestClose(std::function<void()> then) = 0;
  // Starting the runtime for the wizard failed; message is a translation key.
  virtual void EnterFailed(std::string_view message) = 0;
};

struct SessionHost {
  // Sends a command to the helper role; the payload is JSON (none: no payload).
  std::function<base::Status(const base::Context& ctx, std::string_view command,
                             const std::optional<std::string>& payload)>
      call_helper;
  // Runs fn on the UI thread and returns once it ran (at once when called there).
  std::function<void(const std::function<void()>& fn)> run_on_ui;
  // Starts fn on a background thread; the session tracks it.
  std::function<void(std::function<void()> fn)> spawn;
  std::function<void()> quit;    // asks the application to quit
  std::function<void()> redraw;  // asks the window for a frame
  // Builds the main window under the runtime context (a child of the session context).
  std::function<std::unique_ptr<MainWindow>(const base::Context& runtime)> build_main;
  // The main window took the setup wizard's place: the window takes the main window's size.
  std::function<void()> left_setup;
  // A migration from the running application: reopens the profile's setup state, makes it the
  // wizard's, and builds the migration-only wizard over it.
  std::function<base::Result<std::unique_ptr<SetupScreen>>()> reopen_setup_for_migration;
  // A refused "finish-setup": when the reopened setup state is still required with a migration
  // pending, makes it the wizard's and builds the full wizard over it; nullptr otherwise.
  std::function<std::unique_ptr<SetupScreen>()> reopen_setup_if_migration_pending;
  // The setup wizard took the main window's place: the window takes the wizard's size.
  std::function<void()> entered_setup;
  // The service's instance ID ("" when it is not running) and its stop; both limited by ctx.
  std::function<base::Result<std::string>(const base::Context& ctx)> service_instance;
  std::function<base::Status(const base::Context& ctx, const std::string& id)> stop_service;
  // The interface language, read on every call.
  std::function<std::string()> language;
  // A failed "start-runtime" (or a main window that could not be built), for the start-up report.
  std::function<void(const base::Error& err)> start_failed;
  // Records an announcement the user dismissed for good, and that the lightweight-close prompt
  // is not to be shown again; both run on a tracked background thread.
  std::function<base::Status(const std::string& id)> record_dismissal;
  std::function<base::Status()> record_lightweight_close_dismissal;
  // Saves the diagnostic log archive where the user picks, with dialogs in lang; returns the
  // path written, "" when the user cancelled. Runs on a background thread within ctx.
  std::function<base::Result<std::string>(const base::Context& ctx, const std::string& lang)>
      export_diagnostics;
  std::string startup_token;  // empty: not launched by a tracked start
  // The start-up kind a tracked start reports ("normal", "setup" or "migration"); none: "normal".
  std::function<std::string()> startup_kind;
  bool dark = false;
};

inline constexpr int64_t kSlowStartMs = 5000;
inline constexpr int64_t kRestartMs = 12'000;
inline constexpr int64_t kStopServiceMs = 8'000;
inline constexpr int64_t kExportDiagnosticsMs = 5 * 60'000;
inline constexpr std::string_view kStartFailedText =
    "无法启动应用。请检查数据目录和后台服务，然后重试。";
inline constexpr std::string_view kPauseFailedText =
    "无法停止当前后台服务。请退出独立服务后重试迁移。";
inline constexpr std::string_view kSetupReopenFailedText = "无法读取引导状态。请重试。";

class Session {
 public:
  Session(base::Clock& clock, base::Context ctx, SessionHost host);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // "", "finish-setup" or "skip-migration". Nothing while a start runs or the main window exists.
  void StartRuntime(std::string_view mode);
  // Shows the setup wizard instead of the preparing screen until a start it asks for succeeds.
  void ShowSetup(std::unique_ptr<SetupScreen> setup);
  bool showing_setup() const { return setup_ != nullptr; }
  // The window's close while the wizard shows: whether it may close now.
  bool RequestSetupClose(std::function<void()> then) {
    return !setup_ || setup_->RequestClose(std::move(then));
  }
  // The preparing screen's retry.
  void Start() { StartRuntime(""); }
  // Whether a quit may go ahead now; otherwise it is deferred until the request ends.
  bool RequestQuit();
  // Waits for tracked work, then closes the main window and ends the runtime context.
  void Close();
  // An "activate" route: opened at once when the main window exists, else kept for it. Returns
  // whether the main window exists and has loaded.
  bool Activate(std::string_view action);
  // The window's close in lightweight mode: whether the main window holds it with its prompt.
  bool RequestLightweightClose() { return main_ && main_->RequestLightweightClose(); }
  void View(gui::Ui& ui);
  // Asks the helper to restart ("restart" when full, else "restart-gui") within 12 s; done gets
  // the result on the background thread. Refused unless the main window exists and no start runs.
  void Restart(bool full, std::function<void(base::Status)> done);
  // Stops the service (one that is not running counts as stopped) within 8 s and quits the whole
  // application; a failure goes to done on the background thread.
  void StopServiceAndQuit(std::function<void(base::Status)> done);
  // Remembers a dismissed announcement on a tracked background thread; failures are ignored (the
  // card stays dismissed for this run).
  void DismissRemoteAnnouncement(std::string id);
  // After the lightweight-close prompt: remembers "don't ask again" when ticked (in the
  // background, failures ignored), then closes the window through close_window.
  void ConfirmLightweightClose(bool dont_ask_again, const std::function<void()>& close_window);
  // Leaves the main window for the migration-only wizard: the helper pauses the runtime (its
  // service stops) on a tracked thread, then the main window closes and the wizard shows.
  // Ignored while a start runs or without a main window; a failure leaves the main window with
  // an error toast.
  void Migrate();
  // The preparing screen's export: saves the diagnostic logs in the background (not waited for
  // by Close) and tells the outcome in a toast, over the main window once it exists.
  void ExportStartupDiagnostics(const std::string& lang);

  bool starting() const { return starting_; }
  bool slow() const { return slow_; }
  bool closing() const { return closing_; }
  bool exporting() const { return exporting_; }
  bool has_main() const { return main_ != nullptr; }
  const std::string& message() const { return message_; }
  const std::string& cause() const { return cause_; }
  const std::string& phase() const { return phase_; }
  const std::string& pending_action() const { return pending_action_; }
  std::string language() const;

 private:
  // On the UI thread; prepare ends the start-up phase that covers building the main window.
  void Completed(base::Status result, const startuptrace::EndFunc& prepare, std::string_view mode);
  // After a refused "finish-setup": back to the full wizard when a migration is still pending.
  bool ReturnToPendingMigration();
  // Shows the start-up failure with its cause.
  void StartFailed(std::string cause);
  void Paused(const base::Status& result);
  void ExportFinished(const base::Result<std::string>& saved);
  void Track(std::function<void()> fn);
  std::string Payload(std::string_view mode) const;

  base::Clock& clock_;
  base::Context ctx_;
  SessionHost host_;
  base::WaitGroup workers_;
  bool starting_ = false;
  bool closing_ = false;
  bool slow_ = false;
  bool exporting_ = false;
  int64_t export_pulse_at_ = 0;
  std::string phase_ = "tray_request";
  int64_t started_at_ = 0;
  int64_t shown_at_ = 0;
  std::string message_;
  std::string cause_;  // the failure's cause, shown with message_
  std::string pending_action_;
  std::unique_ptr<MainWindow> main_;
  std::unique_ptr<SetupScreen> setup_;
  std::optional<base::CancelFunc> cancel_runtime_;
  preparingscreen::State preparing_;
  struct Toasts;
  std::unique_ptr<Toasts> toasts_;
  std::shared_ptr<base::Timer> slow_timer_;
};

}  // namespace zuvi::guisession
