#include "app/desktop/cmd/duvi-rererid/gui_role.h"

#include <atomic>
#include <cmath>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

#include "app/desktop/cmd/duvi-rererid/gui_controller.h"
#include "app/desktop/cmd/duvi-rererid/gui_record.h"
#include "app/desktop/cmd/duvi-rererid/gui_updates.h"
#include "app/desktop/cmd/duvi-rererid/helper_watch.h"
#include "app/desktop/cmd/duvi-rererid/role_resources.h"
#include "app/desktop/cmd/duvi-rererid/role_tasks.h"
#include "app/desktop/cmd/duvi-rererid/ui_thread.h"
#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/desktopstartup/desktopstartup.h"
#include "app/desktop/internal/desktopui/windows/main/settings_hosts.h"
#include "app/desktop/internal/desktopui/workspaces/about/app_icon.h"
#include "app/desktop/internal/guisession/commands.h"
#include "app/desktop/internal/guisession/geometry.h"
#include "app/desktop/internal/helper/runtime.h"
#include "app/desktop/internal/i18n/i18n.h"
#include "app/desktop/internal/setupflow/flow.h"
#include "app/desktop/internal/setupui/screen.h"
#include "app/desktop/internal/windowchrome/windowchrome.h"
#include "base/clock.h"
#include "base/defer.h"
#include "base/json.h"
#include "base/sync.h"
#include "gui/image.h"
#include "gui/sdl_host.h"
#include "internal/localapi/localapi.h"
#include "internal/observability/startup.h"
#include "platform/launcher_badge.h"
#include "platform/term_signals.h"
#include "platform/x11/display.h"
#include "platform/x11/monitors.h"
#include "platform/x11/windows.h"

namespace zuvi::desktopcli {

namespace {

constexpr const char* kDesktopId = "duvi-rererid";  // the application's desktop entry
constexpr int64_t kActivateMs = 30'000;
constexpr int64_t kGuiClosedMs = 35'000;
constexpr gui::Size kMainSize{1100, 720};
constexpr gui::Size kSetupSize{780, 540};
constexpr gui::Size kMinSize{600, 480};

base::Status CallHelper(const base::Context& ctx, const std::string& dir, std::string_view command,
                        const std::optional<std::string>& payload, std::string* result = nullptr) {
  std::optional<std::string_view> p;
  if (payload) p = *payload;
  return desktopprocess::Call(ctx, dir, "helper", command, p, result);
}

desktopui::UpdateStatus AboutUpdateStatus(const helper::UpdateStatus& s) {
  return desktopui::UpdateStatus{
      .Supported = s.supported,
      .Owner = s.owner,
      .AutoCheckUpdate = s.auto_check_update,
      .AutoDownloadUpdate = s.auto_download_update,
      .AvailableVersion = s.available_version,
  };
}

// The role's answer to "status": ready unless the profile's setup (read afresh) is required,
// always visible, and whether the window has the keyboard focus. A setup state that cannot be
// read is the command's error: the role cannot say whether it is ready.
base::Result<std::string> StatusJson(const std::string& dir, bool focused) {
  helper::RoleStatus s;
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<setupflow::Flow> flow, setupflow::Flow::Open(dir));
  s.setup_required = flow->Required();
  s.ready = !s.setup_required;
  s.visible = true;
  s.focused = focused;
  return base::json::Marshal(s);
}

// The work areas of the displays, the primary one first; none without a display connection.
std::vector<guisession::Display> DisplayWorkAreas() {
  std::vector<guisession::Display> out;
  base::Result<std::unique_ptr<platform::x11::Connection>> c = platform::x11::Connection::Open();
  if (!c) return out;
  auto rect = [](const platform::x11::ScreenRect& r) {
    return guisession::IntRect{static_cast<int>(r.x), static_cast<int>(r.y),
                               static_cast<int>(r.width), static_cast<int>(r.height)};
  };
  for (const platform::x11::Monitor& m : platform::x11::Monitors(**c)) {
    guisession::Display d{.bounds = rect(m.bounds), .work = rect(m.work_area)};
    if (m.primary) {
      out.insert(out.begin(), d);
    } else {
      out.push_back(d);
    }
  }
  return out;
}

// Gives the window's content a new size around its centre, keeping the window inside its
// display's work area; a maximised window, or one of that size already, stays as it is.
void ResizeContentCentered(gui::SdlWindow& w, gui::Size size) {
  if (w.maximized() || (w.size().w == size.w && w.size().h == size.h)) return;
  const float scale = w.scale();
  auto px = [scale](float v) { return static_cast<int>(std::lround(v * scale)); };
  const gui::ScreenPoint at = w.position();
  const guisession::IntRect content{at.x, at.y, px(w.size().w), px(w.size().h)};
  if (content.w <= 0 || content.h <= 0) {
    w.SetSize(size);
    return;
  }
  const std::vector<guisession::Display> displays = DisplayWorkAreas();
  // The frame's own insets are not known here: the content stands for the frame.
  const guisession::IntRect next = guisession::CenteredContentBounds(
      content, content, px(size.w), px(size.h), guisession::DisplayWorkAreaFor(content, displays));
  w.SetSize(size);
  w.SetPosition(gui::ScreenPoint{next.x, next.y});
}

// The main window reads the login, shortcut and clipboard state from the record; its retries go
// to the helper in the background.
using InBackground = std::function<void(std::function<base::Status(const base::Context&)>)>;
void WireHostStatus(desktopui::mainwindow::MainWindowHost& h, GuiRecord& record,
                    const InBackground& in_background) {
  h.login_status = [&record] {
    HostStatus s = record.Status();
    return std::pair<bool, std::string>(s.login_enabled, s.login_error);
  };
  h.retry_login = [&record, in_background] {
    in_background([&record](const base::Context& c) { return record.ApplyLoginSettings(c, true); });
  };
  h.quick_shortcut_status = [&record] {
    HostStatus s = record.Status();
    return desktopui::settings::ShortcutStatus{.effective = s.shortcut.effective,
                                               .error = s.shortcut.error};
  };
  h.retry_quick_shortcut = [&record, in_background] {
    in_background([&record](const base::Context& c) { return record.Send(c, "retry-shortcut"); });
  };
  h.clipboard_unavailable = [&record] { return record.Status().clipboard_unavailable; };
}

// Tells the helper that the window process ended on its own; best effort.
void NotifyGuiClosed(const std::string& dir) {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kGuiClosedMs);
  base::Status st = CallHelper(ctx, dir, "gui-closed", std::nullopt);
  if (!st && !st.error().Is(desktopprocess::kErrUnavailable)) {
    std::cerr << "duvi-rererid: host.failed code=unavailable: gui-closed: " << st.error().message()
              << "\n";
  }
}

// The setup wizard in the session's window.
class Wizard final : public guisession::SetupScreen {
 public:
  explicit Wizard(std::unique_ptr<setupui::Screen> screen) : screen_(std::move(screen)) {}
  void View(gui::Ui& ui) override { screen_->View(ui); }
  bool RequestClose(std::function<void()> then) override {
    return screen_->RequestClose(std::move(then));
  }
  void EnterFailed(std::string_view message) override { screen_->EnterFailed(message); }

 private:
  std::unique_ptr<setupui::Screen> screen_;
};

// The window's operations for caption buttons drawn in the content (a window without the system
// frame): a close goes the way the window manager's does. win and controller are the role's,
// filled in later and outliving the actions.
windowchrome::Actions CaptionActions(gui::SdlWindow*& win, std::function<void()> redraw,
                                     UiThread& ui, GuiController*& controller) {
  return windowchrome::Actions{
      .Minimize =
          [&win] {
            if (win) win->Minimize();
          },
      .ToggleMaximize =
          [&win, redraw] {
            if (!win) return;
            win->ToggleMaximize();
            redraw();
          },
      .Close =
          [&ui, &controller] {
            ui.Post([&controller] {
              if (controller) (void)controller->CloseRequested();
            });
          },
      .IsMaximized = [&win] { return win != nullptr && win->maximized(); },
  };
}

// What the controller does with the window while it exists.
GuiWindowOps WindowOps(gui::SdlWindow*& win, std::function<void()> redraw) {
  return GuiWindowOps{
      .exists = [&win] { return win != nullptr; },
      .show_and_focus =
          [&win, redraw] {
            win->Show(true);
            win->Raise();
            redraw();
          },
      .visible = [&win] { return win->visible(); },
      .focused = [&win] { return win->focused(); },
      .redraw = redraw,
  };
}

// Stacks another window of this program (the update window) above the main window.
std::function<base::Status(uint64_t)> RaiseAboveMain(const std::atomic<uint64_t>& main_handle) {
  return [&main_handle](uint64_t window) -> base::Status {
    const uint64_t main = main_handle.load();
    if (main == 0) return base::Err(base::kErrUnsupported);  // no X window to stack against
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<platform::x11::Connection> c,
                          platform::x11::Connection::Open());
    return platform::x11::RestackAbove(*c, window, main);
  };
}

// The About page's update status, check and preferences, through the helper's record; a check
// runs on a task of its own within the runtime's context.
void WireUpdates(desktopui::mainwindow::MainWindowHost& h, GuiRecord& record, Tasks& tasks,
                 UiThread& ui, const std::string& dir, const std::string& socket,
                 const base::Context& runtime, const InBackground& in_background) {
  h.update_read = [&record] { return AboutUpdateStatus(record.Status().updates); };
  h.update_check = [&record, &tasks, &ui, dir, socket,
                    runtime](desktopui::mainwindow::MainWindowHost::UpdateCheckDone done) {
    UpdateCheck check{
        .record = &record,
        .open_update_window =
            [dir, socket](const base::Context& c) { return OpenDesktopUpdate(c, dir, socket); },
        .run_on_ui = [&ui](const std::function<void()>& fn) { ui.RunAndWait(fn); },
    };
    tasks.Run([runtime, check = std::move(check), done = std::move(done)] {
      RunUpdateCheck(runtime, check, done);
    });
  };
  h.update_set_prefs = [&record, in_background](std::optional<bool> auto_check,
                                                std::optional<bool> auto_download) {
    record.WriteUpdatePrefs(auto_check, auto_download);
    in_background([&record, auto_check, auto_download](const base::Context& c) {
      return record.SendUpdatePrefs(c, auto_check, auto_download);
    });
  };
}

}  // namespace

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

  guisession::SessionHost host;
  host.call_helper = [dir](const base::Context& c, std::string_view command,
                           const std::optional<std::string>& payload) {
    return CallHelper(c, dir, command, payload);
  };
  host.run_on_ui = [&ui](const std::function<void()>& fn) { ui.RunAndWait(fn); };
  host.spawn = [&tasks](std::function<void()> fn) { tasks.Run(std::move(fn)); };
  host.quit = post_quit;
  host.redraw = redraw;
  host.service_instance = [&client](const base::Context& c) -> base::Result<std::string> {
    api::Reply<api::Instance> inst = client.Service(c);
    if (inst) return inst->id;
    if (inst.error().Is(api::kErrServiceNotRunning)) return std::string();
    return base::Err(inst.error());
  };
  host.stop_service = [&client](const base::Context& c, const std::string& id) {
    return client.StopService(c, id);
  };
  host.language = language;
  host.start_failed = [&startup](const base::Error& err) {
    if (startup) startup->Failed(err);
  };
  host.left_setup = [&win] {
    if (win) ResizeContentCentered(*win, kMainSize);
  };
  // The window's operations for caption buttons drawn in the content (a window without the system
  // frame): a close goes the way the window manager's does.
  const windowchrome::Actions caption_actions = CaptionActions(win, redraw, ui, controller_ptr);
  // Whether the window was opened with the system frame (set before any screen is built).
  bool system_frame = false;
  guisession::Session* session_ptr = nullptr;
  // The wizard over the current setup state; entering it starts the runtime.
  auto make_wizard = [&flow, &language, &session_ptr](bool migration_only) {
    return std::make_unique<Wizard>(std::make_unique<setupui::Screen>(
        setupui::FlowBackend(flow.get()), language(), migration_only, [&session_ptr](bool skip) {
          session_ptr->StartRuntime(skip ? "skip-migration" : "finish-setup");
        }));
  };
  // Only while the main window exists, so no wizard still holds the state it replaces.
  host.reopen_setup_for_migration =
      [&flow, &make_wizard, dir]() -> base::Result<std::unique_ptr<guisession::SetupScreen>> {
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<setupflow::Flow> reopened, setupflow::Flow::Open(dir));
    flow = std::move(reopened);
    return std::unique_ptr<guisession::SetupScreen>(make_wizard(true));
  };
  // The wizard being replaced still reads the state it was built over until the session drops
  // it, so that state is kept until the next replacement.
  std::unique_ptr<setupflow::Flow> replaced_flow;
  host.reopen_setup_if_migration_pending = [&flow, &replaced_flow, &make_wizard,
                                            dir]() -> std::unique_ptr<guisession::SetupScreen> {
    base::Result<std::unique_ptr<setupflow::Flow>> reopened = setupflow::Flow::Open(dir);
    if (!reopened || !(*reopened)->Required() || !(*reopened)->MigrationPending()) return nullptr;
    replaced_flow = std::exchange(flow, std::move(*reopened));
    return make_wizard(false);
  };
  host.entered_setup = [&win] {
    if (!win) return;
    ResizeContentCentered(*win, kSetupSize);
    win->Show(true);
    win->Raise();
  };
  host.export_diagnostics = desktopui::mainwindow::StartupDiagnosticsExport(socket);
  host.startup_token = startup ? startup->token() : "";
  host.startup_kind = [startup_kind] { return startup_kind; };
  host.dark = app->dark();
  host.record_dismissal = [dir](const std::string& id) -> base::Status {
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<setupflow::Flow> f, setupflow::Flow::Open(dir));
    return f->DismissAnnouncement(id);
  };
  host.record_lightweight_close_dismissal = [dir]() -> base::Status {
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<setupflow::Flow> f, setupflow::Flow::Open(dir));
    return f->DismissLightweightClosePrompt();
  };
  host.build_main = [&](const base::Context& runtime) -> std::unique_ptr<guisession::MainWindow> {
    if (!options.main_window) return nullptr;
    desktopui::mainwindow::MainWindowHost h;
    h.socket = socket;
    h.wake = redraw;
    h.quit = post_quit;
    h.system_dark = [a = app.get()] { return a->preferences().dark_mode; };
    h.preferred_languages = app->preferred_languages();
    h.restart = [&session_ptr](bool full, std::function<void(base::Status)> done) {
      session_ptr->Restart(full, std::move(done));
    };
    h.stop_service_and_quit = [&session_ptr](std::function<void(base::Status)> done) {
      session_ptr->StopServiceAndQuit(std::move(done));
    };
    h.open_migration = [&session_ptr] { session_ptr->Migrate(); };
    h.call_helper = [dir](const base::Context& c, std::string_view command) {
      return CallHelper(c, dir, command, std::nullopt);
    };
    h.pending_count_changed = [&badge](int count) { (void)badge->SetCount(count); };
    h.window_frame = system_frame;
    // Without the system frame the window's own caption buttons end the toolbar.
    if (!system_frame) {
      h.toolbar_trailing = [&caption_actions, &language](gui::Ui& u) {
        windowchrome::ControlsForSide(u, "trailing", caption_actions, language(),
                                      {"minimize", "maximize", "close"});
      };
    }
    // The dismissed announcements and close prompt as the setup state holds them now.
    bool dismissed_close_prompt = false;
    if (base::Result<std::unique_ptr<setupflow::Flow>> f = setupflow::Flow::Open(dir); f) {
      h.dismissed_announcements = (*f)->State().dismissed_announcements;
      dismissed_close_prompt = (*f)->State().dismissed_lightweight_close_prompt;
    }
    h.dismiss_announcement = [&session_ptr](const std::string& id) {
      session_ptr->DismissRemoteAnnouncement(id);
    };
    h.lightweight_close_dismissed = dismissed_close_prompt;
    // The prompt answers from inside the window's frame: the window closes on a later turn.
    h.lightweight_close = [&session_ptr, &ui, &controller_ptr](bool dont_ask_again) {
      session_ptr->ConfirmLightweightClose(dont_ask_again, [&ui, &controller_ptr] {
        ui.Post([&controller_ptr] {
          if (controller_ptr) controller_ptr->CloseWindow();
        });
      });
    };
    h.first_history_frame = [&startup] {
      if (startup) startup->Send("", "ready");
    };
    WireHostStatus(h, record, in_background);
    WireUpdates(h, record, tasks, ui, dir, socket, runtime, in_background);
    std::unique_ptr<guisession::MainWindow> main = options.main_window(runtime, std::move(h));
    if (main && startup) startup->Send("history", "");
    // The host follower, while the main window exists.
    if (main) tasks.Run([&record, runtime] { record.Follow(runtime); });
    return main;
  };
  guisession::Session session(base::RealClock(), ctx, std::move(host));
  session_ptr = &session;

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
  deps.startup_token = startup ? startup->token() : "";
  std::atomic<uint64_t> main_handle{0};
  deps.raise_above_main = RaiseAboveMain(main_handle);
  deps.window = WindowOps(win, redraw);
  GuiController controller(std::move(deps), session);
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

  // The ready step.
  base::Status window_error;
  ui.Post([&] {
    const config::Config cfg = manager.Current();
    const bool frame = cfg.desktop.system_window_frame;
    system_frame = frame;
    // The main window draws the caption buttons in its toolbar; the other screens in the frame.
    gui::ViewFn view = [&session, &language, &caption_actions, frame](gui::Ui& u) {
      if (frame || session.has_main()) {
        session.View(u);
        return;
      }
      (void)windowchrome::View(u, caption_actions, language(), [&] { session.View(u); });
    };
    windowchrome::WindowOptions chrome;
    chrome.Desc.title = "Zuvi";
    chrome.Desc.size = setup_required ? kSetupSize : kMainSize;
    chrome.Desc.min_size = kMinSize;
    windowchrome::Configure(chrome, windowchrome::RunningOS(), frame);
    gui::WindowOptions wo;
    static_cast<gui::WindowDesc&>(wo) = chrome.Desc;
    wo.close_requested = [&controller] { return controller.CloseRequested(); };
    wo.on_close = [&win] { win = nullptr; };
    wo.on_visibility = [r = resources.get()](bool shown) {
      resourcereport::SetAppState(r, shown ? "foreground" : "background");
    };
    base::Result<gui::SdlWindow*> opened = app->OpenWindow(std::move(wo), std::move(view));
    if (!opened) {
      window_error = base::Err(opened.error());
      cancel();
      app->Quit();
      return;
    }
    win = *opened;
    if (std::shared_ptr<const gui::Image> icon = desktopui::about::AppIcon()) {
      (void)win->SetIcon(*icon);  // a window without its picture still works
    }
    waker = win->waker();
    main_handle = win->native_handle();
    if (setup_required) {
      session.ShowSetup(make_wizard(false));
    } else {
      session.StartRuntime("");
    }
    window_ready.Set();

    manager.SetOnChange([r = resources.get(), &ui, &app, &redraw](const config::Config&,
                                                                  const config::Config& cur,
                                                                  const base::Status& err) {
      if (!err) return;
      resourcereport::SetEnabled(r, resourcereport::ReportingAllowed(cur));
      ui.Post([&app, &redraw, mode = cur.desktop.color_mode] {
        app->SetThemeSource(mode);
        redraw();
      });
    });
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
