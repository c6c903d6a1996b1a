// The desktop session's host as the gui role builds it: the session's ways to the helper and the
// service, its setup and start-up hooks, the wizard's making and the main window's builder with
// what the role lends the main window. Everything held by reference is the role's and outlives
// the session.
//
//   guisession::SessionHost host;
//   WireServiceHooks(host, dir, ui, tasks, post_quit, redraw, client);
//   host.build_main = MainWindowBuilder{...};
//
// Thread safety: built on the role's main thread; the hooks run where the session calls them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/desktop/cmd/duvi-rererid/gui_controller.h"
#include "app/desktop/cmd/duvi-rererid/gui_record.h"
#include "app/desktop/cmd/duvi-rererid/gui_role.h"
#include "app/desktop/cmd/duvi-rererid/gui_role_steps.h"
#include "app/desktop/cmd/duvi-rererid/role_tasks.h"
#include "app/desktop/cmd/duvi-rererid/ui_thread.h"
#include "app/desktop/internal/desktopstartup/desktopstartup.h"
#include "app/desktop/internal/guisession/session.h"
#include "app/desktop/internal/setupflow/flow.h"
#include "app/desktop/internal/windowchrome/windowchrome.h"
#include "base/context.h"
#include "gui/sdl_host.h"
#include "internal/localapi/localapi.h"
#include "platform/launcher_badge.h"

namespace zuvi::desktopcli {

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

}  // namespace zuvi::desktopcli
