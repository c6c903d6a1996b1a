// The gui role's own steps that RunGuiRole takes in order: the process context with its start-up
// log, the role's acquisition (or the running owner's activation), the helper's start, and what
// the window's part is built with: the redraw, the quit, the background requests, the language,
// the controller's dependencies and the settings' follower. Everything handed in by reference is
// the role's and outlives what is built.
//
//   const ProcessContext process(dir, "gui");
//   auto owner = AcquireGuiRole(ctx, dir, window_ready, commands);
//   if (!owner) return ActivateRunningGui(dir, owner.error());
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

// What the controller is given: the session's context, the helper, the application's end (which
// cancels the role's context: will-quit), the desktop mode, the readiness and status of the role,
// and the window.
GuiControllerDeps ControllerDeps(const base::Context& ctx, UiThread& ui, const std::string& dir,
                                 base::CancelFunc& cancel, std::unique_ptr<gui::SdlApp>& app,
                                 gui::SdlWindow*& win, config::Manager& manager,
                                 base::Event& window_ready, const std::string& startup_token,
                                 const std::atomic<uint64_t>& main_handle,
                                 const std::function<void()>& redraw);

// The settings' changes reach the resource report and the windows' colour mode.
void FollowSettings(config::Manager& manager, resourcereport::Reporter* resources, UiThread& ui,
                    std::unique_ptr<gui::SdlApp>& app, const std::function<void()>& redraw);

}  // namespace zuvi::desktopcli
