// The gui role's steps that RunGuiRole takes in order: the hooks the desktop session, the main
// window and the controller are given, and the opening of the window, each built from what the
// role made before it. Everything handed in by reference is the role's and outlives what is
// built; the window, the session and the controller are filled in as they come to exist.
//
//   guisession::SessionHost host;
//   WireServiceHooks(host, dir, ui, tasks, post_quit, redraw, client);
//   host.build_main = MainWindowBuilder{...};
//   guisession::Session session(base::RealClock(), ctx, std::move(host));
//
// Thread safety: the steps run on the role's main thread, the UI thread once the app runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/desktop/cmd/duvi-rererid/gui_controller.h"
#include "app/desktop/cmd/duvi-rererid/gui_record.h"
#include "app/desktop/cmd/duvi-rererid/gui_role.h"
#include "app/desktop/cmd/duvi-rererid/role_tasks.h"
#include "app/desktop/cmd/duvi-rererid/ui_thread.h"
#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/desktopstartup/desktopstartup.h"
#include "app/desktop/internal/desktopui/windows/main/main_window.h"
#include "app/desktop/internal/guisession/commands.h"
#include "app/desktop/internal/guisession/session.h"
#include "app/desktop/internal/resourcereport/resourcereport.h"
#include "app/desktop/internal/setupflow/flow.h"
#include "app/desktop/internal/windowchrome/windowchrome.h"
#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
#include "gui/sdl_host.h"
#include "internal/localapi/localapi.h"
#include "internal/localconfig/manager.h"
#include "platform/launcher_badge.h"
#include "platform/term_signals.h"

namespace zuvi::desktopcli {

inline constexpr gui::Size kMainSize{1100, 720};
inline constexpr gui::Size kSetupSize{780, 540};
inline constexpr gui::Size kMinSize{600, 480};

// The language the windows are shown in now.
using LanguageFn = std::function<std::string()>;
// Runs a request for the window on a thread of its own.
using InBackground = std::function<void(std::function<base::Status(const base::Context&)>)>;

// The process context, ended by an interrupt or a termination signal, with the role's start-up
// log; at its end the log closes, then the signals are no longer watched.
class ProcessContext {
 public:
  ProcessContext(const std::string& dir, std::string_view role);
  ~ProcessContext();
  ProcessContext(const ProcessContext&) = delete;
  ProcessContext& operator=(const ProcessContext&) = delete;

  // The context with the start-up log.
  const base::Context& ctx() const { return log_.first; }

 private:
  std::pair<base::Context, base::CancelFunc> signal_;
  platform::StopWatch stop_signals_;
  std::pair<base::Context, std::function<void()>> log_;
};

// The role and its pipe: every command waits until the window shows its first screen, then goes
// to the command host (set before window_ready).
base::Result<std::unique_ptr<desktopprocess::Owner>> AcquireGuiRole(
    const base::Context& ctx, const std::string& dir, base::Event& window_ready,
    std::atomic<const guisession::GuiCommandHost*>& commands);

// Hands this start to the role's running owner: "activate", and this start ends with its answer.
// Any other failure to acquire the role is the start's error.
base::Status ActivateRunningGui(const std::string& dir, const base::Error& acquire_error);

// The helper: found through its probe, else started in the background.
base::Status EnsureHelper(const std::string& dir, const std::string& socket);

// The window's redraw: wakes the window's loop once the window exists.
std::function<void()> RedrawOf(const std::shared_ptr<gui::WakeHandle>& waker);

// A quit asked for from anywhere: the controller decides it on the UI thread.
std::function<void()> PostQuitOf(UiThread& ui, GuiController*& controller);

// A request for the window on a thread of its own, within its own limit; a failure shows
// nothing.
InBackground InBackgroundOn(Tasks& tasks, const base::Context& ctx);

// The windows' language: the configured one resolved against the session's preferred languages.
LanguageFn LanguageOf(config::Manager& manager, gui::SdlApp& app);

// Sends command to the helper role, with payload when there is one.
base::Status CallHelper(const base::Context& ctx, const std::string& dir, std::string_view command,
                        const std::optional<std::string>& payload, std::string* result = nullptr);

// The role's answer to "status": ready unless the profile's setup (read afresh) is required,
// always visible, and whether the window has the keyboard focus. A setup state that cannot be
// read is the command's error: the role cannot say whether it is ready.
base::Result<std::string> StatusJson(const std::string& dir, bool focused);

// Tells the helper that the window process ended on its own; best effort.
void NotifyGuiClosed(const std::string& dir);

// Gives the window's content a new size around its centre, keeping the window inside its
// display's work area; a maximised window, or one of that size already, stays as it is.
void ResizeContentCentered(gui::SdlWindow& w, gui::Size size);

// Makes the wizard over the current setup state; entering it starts the runtime.
struct WizardMaker {
  std::unique_ptr<setupflow::Flow>& flow;
  LanguageFn language;
  guisession::Session*& session;

  std::unique_ptr<guisession::SetupScreen> operator()(bool migration_only) const;
};

// The session's ways to the helper, the UI thread, the role's tasks and the service.
void WireServiceHooks(guisession::SessionHost& host, const std::string& dir, UiThread& ui,
                      Tasks& tasks, const std::function<void()>& post_quit,
                      const std::function<void()>& redraw, api::Client& client);

// The session's setup hooks: the window's size for the wizard and the main window, the wizard
// opened again for a migration, and the dismissals the setup state records.
void WireSetupHooks(guisession::SessionHost& host, const std::string& dir, gui::SdlWindow*& win,
                    std::unique_ptr<setupflow::Flow>& flow,
                    std::unique_ptr<setupflow::Flow>& replaced_flow,
                    const WizardMaker& make_wizard);

// The session's start-up hooks: the tracked start's reporter, its token and kind, and the
// diagnostics export of a failed start.
void WireStartupHooks(guisession::SessionHost& host, const std::string& socket,
                      std::unique_ptr<desktopstartup::Client>& startup,
                      const std::string& startup_kind);

// Builds the main window under the runtime context with what the role lends it, and starts the
// host follower while it exists; none without a factory.
struct MainWindowBuilder {
  MainWindowFactory factory;
  std::string dir;
  std::string socket;
  std::function<void()> redraw;
  std::function<void()> post_quit;
  gui::SdlApp& app;
  guisession::Session*& session;
  GuiController*& controller;
  UiThread& ui;
  Tasks& tasks;
  GuiRecord& record;
  InBackground in_background;
  std::unique_ptr<platform::LauncherBadge>& badge;
  std::unique_ptr<desktopstartup::Client>& startup;
  const windowchrome::Actions& caption_actions;
  LanguageFn language;
  // Whether the window was opened with the system frame (set before any screen is built).
  const bool& system_frame;

  std::unique_ptr<guisession::MainWindow> operator()(const base::Context& runtime) const;
};

// The window's operations for caption buttons drawn in the content (a window without the system
// frame): a close goes the way the window manager's does. win and controller are the role's,
// filled in later and outliving the actions.
windowchrome::Actions CaptionActions(gui::SdlWindow*& win, std::function<void()> redraw,
                                     UiThread& ui, GuiController*& controller);

// What the controller does with the window while it exists.
GuiWindowOps WindowOps(gui::SdlWindow*& win, std::function<void()> redraw);

// Stacks another window of this program (the update window) above the main window.
std::function<base::Status(uint64_t)> RaiseAboveMain(const std::atomic<uint64_t>& main_handle);

// What the controller is given: the session's context, the helper, the application's end (which
// cancels the role's context: will-quit), the desktop mode, the readiness and status of the role,
// and the window.
GuiControllerDeps ControllerDeps(const base::Context& ctx, UiThread& ui, const std::string& dir,
                                 base::CancelFunc& cancel, std::unique_ptr<gui::SdlApp>& app,
                                 gui::SdlWindow*& win, config::Manager& manager,
                                 base::Event& window_ready, const std::string& startup_token,
                                 const std::atomic<uint64_t>& main_handle,
                                 const std::function<void()>& redraw);

// Opens the role's window, with the system frame or its own caption buttons: the main window
// draws them in its toolbar, the other screens in the frame. A close goes to the controller; the
// window's showing is the resource report's foreground.
base::Result<gui::SdlWindow*> OpenRoleWindow(gui::SdlApp& app, guisession::Session& session,
                                             GuiController& controller, gui::SdlWindow*& win,
                                             resourcereport::Reporter* resources,
                                             const windowchrome::Actions& caption_actions,
                                             const LanguageFn& language, bool frame,
                                             bool setup_required);

// Takes up the opened window: its picture, its waker and its X window for stacking.
void AdoptWindow(gui::SdlWindow& win, std::shared_ptr<gui::WakeHandle>& waker,
                 std::atomic<uint64_t>& main_handle);

// The settings' changes reach the resource report and the windows' colour mode.
void FollowSettings(config::Manager& manager, resourcereport::Reporter* resources, UiThread& ui,
                    std::unique_ptr<gui::SdlApp>& app, const std::function<void()>& redraw);

}  // namespace zuvi::desktopcli
