#include "app/desktop/cmd/duvi-rererid/gui_role.h"

#include <atomic>
#include <iostream>
#include <optional>
#include <utility>

#include "app/desktop/cmd/duvi-rererid/gui_controller.h"
#include "app/desktop/cmd/duvi-rererid/gui_record.h"
#include "app/desktop/cmd/duvi-rererid/gui_role_steps.h"
#include "app/desktop/cmd/duvi-rererid/gui_updates.h"
#include "app/desktop/cmd/duvi-rererid/helper_watch.h"
#include "app/desktop/cmd/duvi-rererid/role_resources.h"
#include "app/desktop/cmd/duvi-rererid/role_tasks.h"
#include "app/desktop/cmd/duvi-rererid/ui_thread.h"
#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/desktopstartup/desktopstartup.h"
#include "app/desktop/internal/guisession/commands.h"
#include "app/desktop/internal/helper/runtime.h"
#include "app/desktop/internal/i18n/i18n.h"
#include "app/desktop/internal/setupflow/flow.h"
#include "app/desktop/internal/windowchrome/windowchrome.h"
#include "base/clock.h"
#include "base/defer.h"
#include "base/json.h"
#include "base/sync.h"
#include "gui/sdl_host.h"
#include "internal/localapi/localapi.h"
#include "internal/observability/startup.h"
#include "platform/launcher_badge.h"
#include "platform/term_signals.h"

namespace zuvi::desktopcli {

namespace {

constexpr const char* kDesktopId = "duvi-rererid";  // the application's desktop entry
constexpr int64_t kActivateMs = 30'000;
constexpr int64_t kGuiClosedMs = 35'000;

}  // namespace

base::Status CallHelper(const base::Context& ctx, const std::string& dir, std::string_view command,
                        const std::optional<std::string>& payload, std::string* result) {
  std::optional<std::string_view> p;
  if (payload) p = *payload;
  return desktopprocess::Call(ctx, dir, "helper", command, p, result);
}

base::Result<std::string> StatusJson(const std::string& dir, bool focused) {
  helper::RoleStatus s;
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<setupflow::Flow> flow, setupflow::Flow::Open(dir));
  s.setup_required = flow->Required();
  s.ready = !s.setup_required;
  s.visible = true;
  s.focused = focused;
  return base::json::Marshal(s);
}

void NotifyGuiClosed(const std::string& dir) {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kGuiClosedMs);
  base::Status st = CallHelper(ctx, dir, "gui-closed", std::nullopt);
  if (!st && !st.error().Is(desktopprocess::kErrUnavailable)) {
    std::cerr << "duvi-rererid: host.failed code=unavailable: gui-closed: " << st.error().message()
              << "\n";
  }
}

GuiControllerDeps ControllerDeps(const base::Context& ctx, UiThread& ui, const std::string& dir,
                                 base::CancelFunc& cancel, std::unique_ptr<gui::SdlApp>& app,
                                 gui::SdlWindow*& win, config::Manager& manager,
                                 base::Event& window_ready, const std::string& startup_token,
                                 const std::atomic<uint64_t>& main_handle,
                                 const std::function<void()>& redraw) {
  GuiControllerDeps deps;
  deps.session = ctx;
  deps.ui = &ui;
  deps.call_helper = [dir](const base::Context& c, std::string_view command) {
    return CallHelper(c, dir, command, std::nullopt);
  };
  deps.end_app = [&cancel, &app, &win] {
    cancel();  // will-quit
    if (win) {
      gui::SdlWindow* w = win;
      win = nullptr;
      app->CloseWindow(w);
    }
    app->Quit();
  };
  deps.lightweight = [&manager] {
    (void)manager.Reload();
    return manager.Current().desktop.mode == "lightweight";
  };
  deps.wait_ready = [&window_ready](const base::Context& c) { return window_ready.Wait(c); };
  deps.status_json = [dir](bool focused) { return StatusJson(dir, focused); };
  deps.startup_token = startup_token;
  deps.raise_above_main = RaiseAboveMain(main_handle);
  deps.window = WindowOps(win, redraw);
  return deps;
}

void FollowSettings(config::Manager& manager, resourcereport::Reporter* resources, UiThread& ui,
                    std::unique_ptr<gui::SdlApp>& app, const std::function<void()>& redraw) {
  manager.SetOnChange([r = resources, &ui, &app, redraw](const config::Config&,
                                                         const config::Config& cur,
                                                         const base::Status& err) {
    if (!err) return;
    resourcereport::SetEnabled(r, resourcereport::ReportingAllowed(cur));
    ui.Post([&app, redraw, mode = cur.desktop.color_mode] {
      app->SetThemeSource(mode);
      redraw();
    });
  });
}

base::Status RunGuiRole(GuiRoleOptions options) {
  const std::string dir = options.dir;
  const std::string socket = options.socket;
  config::Manager& manager = *options.manager;

  // The process context, ended by an interrupt or a termination signal, with the start-up log.
  auto [signal_ctx, cancel_signal] = base::WithCancel(base::Context::Background());
  base::Result<platform::StopWatch> signals =
      platform::WatchTermination([c = cancel_signal] { c(); });
  platform::StopWatch stop_signals = signals ? *signals : platform::StopWatch([] {});
  base::Defer release_signals([&] {
    stop_signals();
    cancel_signal();
  });
  auto [log_ctx, close_log] = observability::WithStartupLog(signal_ctx, dir, "gui");
  base::Defer close_log_at_end([&] { close_log(); });
  // Ended by will-quit too: everything under it stops.
  auto [ctx, cancel] = base::WithCancel(log_ctx);

  // The profile's setup state: the wizard shows while setup is required.
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<setupflow::Flow> flow, setupflow::Flow::Open(dir));
  const bool setup_required = flow->Required();
  const std::string startup_kind =
      desktopstartup::KindOf({.migration_pending = flow->MigrationPending(),
                              .setup_required = setup_required,
                              .source = flow->State().source});

  // The start-up reporter of a tracked start.
  std::unique_ptr<desktopstartup::Client> startup = desktopstartup::StartClient(
      ctx, startup_kind, [dir](const base::Context& c, const std::string& payload) {
        (void)CallHelper(c, dir, "startup-update", payload);
      });

  // The role: a running owner gets "activate" and this start ends with its answer. Every command
  // waits until the window shows its first screen.
  base::Event window_ready;
  std::atomic<const guisession::GuiCommandHost*> commands{nullptr};
  base::Result<std::unique_ptr<desktopprocess::Owner>> owner = desktopprocess::Acquire(
      ctx, dir, "gui",
      [&window_ready, &commands](
          const base::Context& c, const std::string& command,
          const std::string& payload) -> base::Result<desktopprocess::Reply> {
        ZUVI_RETURN_IF_ERROR(window_ready.Wait(c));
        return guisession::HandleGuiCommand(c, *commands.load(), command, payload);
      });
  if (!owner) {
    if (!owner.error().Is(desktopprocess::kErrAlreadyRunning)) return base::Err(owner.error());
    auto [c, done] = base::WithTimeout(base::Context::Background(), kActivateMs);
    return desktopprocess::Call(c, dir, "gui", "activate", std::nullopt, nullptr);
  }
  // Runs after the session's close and the resource reporter's.
  bool notify_closed = false;
  base::Defer release_role([&] {
    (void)(*owner)->Close();
    if (notify_closed) NotifyGuiClosed(dir);
  });

  // The helper: found through its probe, else started in the background.
  {
    auto [c, done] =
        base::WithTimeout(base::Context::Background(), desktopprocess::kExchangeDeadlineMs);
    ZUVI_RETURN_IF_ERROR(desktopprocess::Launch(c, dir, socket, "helper", {"--background"}));
  }

  std::unique_ptr<resourcereport::Reporter> resources =
      StartRoleResources(ctx, "gui", socket, manager, "foreground");
  base::Defer close_resources([&] { resourcereport::Close(resources.get()); });

  // The GUI framework; without a display there is no window to own.
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<gui::SdlApp> app, gui::SdlApp::Create(base::RealClock()));
  app->SetResident(true);  // the window's close is decided here, not by the framework
  app->SetThemeSource(manager.Current().desktop.color_mode);
  UiThread ui([a = app.get()](std::function<void()> fn) { a->Post(std::move(fn)); }, ctx);
  ui.MarkCurrent();

  Tasks tasks;
  // A helper that dies while the window runs is started again.
  auto [watch_ctx, stop_watch] = base::WithCancel(ctx);
  base::Defer stop_watching([&] {
    stop_watch();
    tasks.Join();
  });
  tasks.Run([c = watch_ctx, dir, socket] { WatchHelper(c, dir, socket); });
  // The devices waiting for approval, on the application's icon.
  std::unique_ptr<platform::LauncherBadge> badge = platform::LauncherBadge::Open(kDesktopId);
  gui::SdlWindow* win = nullptr;
  std::shared_ptr<gui::WakeHandle> waker;
  GuiController* controller_ptr = nullptr;
  api::Client client(socket);
  auto redraw = [&waker] {
    if (waker) waker->Wake();
  };
  auto post_quit = [&ui, &controller_ptr] {
    ui.Post([&controller_ptr] {
      if (controller_ptr) controller_ptr->RequestQuit();
    });
  };
  // The helper's status as the main window reads it, and its requests made for the window.
  GuiRecord record(
      [dir](const base::Context& c, std::string_view command,
            const std::optional<std::string>& payload,
            std::string* result) { return CallHelper(c, dir, command, payload, result); },
      redraw);
  // A request for the window on a thread of its own, within its own limit; a failure shows
  // nothing.
  InBackground in_background = [&tasks,
                                c = ctx](std::function<base::Status(const base::Context&)> fn) {
    tasks.Run([c, fn = std::move(fn)] {
      auto [limited, cancel] = base::WithTimeout(c, kHostRequestMs);
      (void)fn(limited);
    });
  };
  auto language = [&manager, a = app.get()] {
    return i18n::ResolveLanguage(manager.Current().desktop.language, a->preferred_languages());
  };

  // The wizard over the current setup state; the session is filled in once it exists.
  guisession::Session* session_ptr = nullptr;
  const WizardMaker make_wizard{.flow = flow, .language = language, .session = session_ptr};
  // The window's operations for caption buttons drawn in the content (a window without the system
  // frame): a close goes the way the window manager's does.
  const windowchrome::Actions caption_actions = CaptionActions(win, redraw, ui, controller_ptr);
  // Whether the window was opened with the system frame (set before any screen is built).
  bool system_frame = false;
  // The wizard being replaced still reads the state it was built over until the session drops
  // it, so that state is kept until the next replacement.
  std::unique_ptr<setupflow::Flow> replaced_flow;

  // The desktop session over its host: the preparing screen, the wizard and the main window.
  guisession::SessionHost host;
  WireServiceHooks(host, dir, ui, tasks, post_quit, redraw, client);
  WireSetupHooks(host, dir, win, flow, replaced_flow, make_wizard);
  WireStartupHooks(host, socket, startup, startup_kind);
  host.language = language;
  host.dark = app->dark();
  host.build_main = MainWindowBuilder{.factory = options.main_window,
                                      .dir = dir,
                                      .socket = socket,
                                      .redraw = redraw,
                                      .post_quit = post_quit,
                                      .app = *app,
                                      .session = session_ptr,
                                      .controller = controller_ptr,
                                      .ui = ui,
                                      .tasks = tasks,
                                      .record = record,
                                      .in_background = in_background,
                                      .badge = badge,
                                      .startup = startup,
                                      .caption_actions = caption_actions,
                                      .language = language,
                                      .system_frame = system_frame};
  guisession::Session session(base::RealClock(), ctx, std::move(host));
  session_ptr = &session;

  // The controller of the window's life and of the role's commands.
  std::atomic<uint64_t> main_handle{0};
  GuiController controller(ControllerDeps(ctx, ui, dir, cancel, app, win, manager, window_ready,
                                          startup ? startup->token() : "", main_handle, redraw),
                           session);
  controller_ptr = &controller;
  const guisession::GuiCommandHost command_host = controller.CommandHost();
  commands = &command_host;

  base::Defer close_session([&] {
    cancel();
    session.Close();
    tasks.Join();
    manager.SetOnChange(nullptr);
    notify_closed = controller.quit().TellsHelperClosed();
    // No command may still reach the controller once it is gone.
    (void)(*owner)->Close();
  });

  // The ready step: the window, its first screen, the settings' follower and the end of the
  // role's context.
  base::Status window_error;
  ui.Post([&] {
    const config::Config cfg = manager.Current();
    const bool frame = cfg.desktop.system_window_frame;
    system_frame = frame;
    base::Result<gui::SdlWindow*> opened =
        OpenRoleWindow(*app, session, controller, win, resources.get(), caption_actions, language,
                       frame, setup_required);
    if (!opened) {
      window_error = base::Err(opened.error());
      cancel();
      app->Quit();
      return;
    }
    win = *opened;
    AdoptWindow(*win, waker, main_handle);
    if (setup_required) {
      session.ShowSetup(make_wizard(false));
    } else {
      session.StartRuntime("");
    }
    window_ready.Set();

    FollowSettings(manager, resources.get(), ui, app, redraw);
    tasks.Run([&manager, c = ctx] { (void)manager.Watch(c); });
    tasks.Run([&post_quit, c = ctx] {
      base::Event never;
      (void)never.Wait(c);
      post_quit();
    });
  });

  ZUVI_RETURN_IF_ERROR(app->Run());
  return window_error;
}

}  // namespace zuvi::desktopcli
