// What the gui role decides on its UI thread: whether a quit goes ahead (the session may hold it
// while a request runs) and what the helper role is told, whether the window's close is let
// through, held by the lightweight-close prompt or ends the process, and how the role commands
// reach the window and the session.
//
//   GuiController c(deps, session);
//   window close → c.CloseRequested();   Ctrl+Q, stop-service → c.RequestQuit();
//   pipe handler → guisession::HandleGuiCommand(ctx, c.CommandHost(), command, payload);
//   at exit: if (c.quit().TellsHelperClosed()) notify the helper.
//
// Thread safety: every method runs on the UI thread except CommandHost's functions, which cross
// to it through deps.ui.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/desktop/cmd/duvi-rererid/gui_quit.h"
#include "app/desktop/cmd/duvi-rererid/ui_thread.h"
#include "app/desktop/internal/guisession/commands.h"
#include "app/desktop/internal/guisession/session.h"
#include "base/context.h"
#include "base/error.h"

namespace zuvi::desktopcli {

inline constexpr int64_t kHelperQuitMs = 2'000;

// The role's one window, as the controller uses it (UI thread).
struct GuiWindowOps {
  std::function<bool()> exists;
  std::function<void()> show_and_focus;
  std::function<bool()> visible;
  std::function<bool()> focused;
  std::function<void()> redraw;
};

struct GuiControllerDeps {
  // Ends on a termination signal or when the process quits.
  base::Context session = base::Context::Background();
  UiThread* ui = nullptr;
  // Sends a command without payload to the helper role within ctx.
  std::function<base::Status(const base::Context& ctx, std::string_view command)> call_helper;
  // The quit went ahead: end the session context and the application loop (the window closes).
  std::function<void()> end_app;
  // Rereads the configuration: whether desktop.mode is "lightweight".
  std::function<bool()> lightweight;
  // Returns once the window shows its first screen, or with the context's error.
  std::function<base::Status(const base::Context& ctx)> wait_ready;
  std::function<base::Result<std::string>(bool focused)> status_json;
  // Puts the update window (its native handle) above the main window without activating it;
  // none: this host cannot.
  std::function<base::Status(uint64_t window)> raise_above_main;
  std::string startup_token;
  GuiWindowOps window;
};

class GuiController {
 public:
  GuiController(GuiControllerDeps deps, guisession::Session& session)
      : deps_(std::move(deps)), session_(session) {}

  // Asks the application to quit: unless the session holds it, the helper is told "quit" when
  // the whole application quits, and the process ends.
  void RequestQuit();
  // The window's close button or the window manager's close: false keeps the window (the quit,
  // if any, closes it).
  bool CloseRequested();
  // Ends the window process alone (the helper stays), as after the lightweight-close prompt.
  void CloseWindow();
  // "quit" (helper_quit) or "close" from another role.
  void End(bool helper_quit);
  // "activate": routes the action, shows and focuses the window; whether it shows the loaded
  // main window.
  bool Activate(std::string_view action);

  guisession::GuiCommandHost CommandHost();
  const GuiQuit& quit() const { return quit_; }

 private:
  GuiControllerDeps deps_;
  guisession::Session& session_;
  GuiQuit quit_;
};

}  // namespace zuvi::desktopcli
