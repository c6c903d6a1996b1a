#include "app/desktop/cmd/duvi-rererid/gui_role.h"

#include <atomic>
#include <iostream>
#include <optional>
#include <utility>

#include "app/desktop/cmd/duvi-rererid/gui_role_steps.h"
#include "app/desktop/cmd/duvi-rererid/gui_updates.h"
#include "app/desktop/cmd/duvi-rererid/gui_window.h"
#include "app/desktop/cmd/duvi-rererid/gui_window_role.h"
#include "app/desktop/cmd/duvi-rererid/role_resources.h"
#include "app/desktop/cmd/duvi-rererid/role_tasks.h"
#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/desktopstartup/desktopstartup.h"
#include "app/desktop/internal/guisession/commands.h"
#include "app/desktop/internal/helper/runtime.h"
#include "app/desktop/internal/i18n/i18n.h"
#include "app/desktop/internal/setupflow/flow.h"
#include "base/clock.h"
#include "base/defer.h"
#include "base/json.h"
#include "base/sync.h"
#include "gui/sdl_host.h"
#include "internal/observability/startup.h"
#include "platform/term_signals.h"

namespace zuvi::desktopcli {

namespace {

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

namespace {

// Watches for an interrupt or a termination signal, which cancel; the watch's stop (one that
// does nothing when no watch could be set up).
platform::StopWatch CancelOnTermination(const base::CancelFunc& cancel) {
  base::Result<platform::StopWatch> signals = platform::WatchTermination([c = cancel] { c(); });
  return signals ? *signals : platform::StopWatch([] {});
}

}  // namespace

ProcessContext::ProcessContext(const std::string& dir, std::string_view role)
    : signal_(base::WithCancel(base::Context::Background())),
      stop_signals_(CancelOnTermination(signal_.second)),
      log_(observability::WithStartupLog(signal_.first, dir, role)) {}

ProcessContext::~ProcessContext() {
  log_.second();
  stop_signals_();
  signal_.second();
}

base::Result<std::unique_ptr<desktopprocess::Owner>> AcquireGuiRole(
    const base::Context& ctx, const std::string& dir, base::Event& window_ready,
    std::atomic<const guisession::GuiCommandHost*>& commands) {
  return desktopprocess::Acquire(
      ctx, dir, "gui",
      [&window_ready, &commands](
          const base::Context& c, const std::string& command,
          const std::string& payload) -> base::Result<desktopprocess::Reply> {
        ZUVI_RETURN_IF_ERROR(window_ready.Wait(c));
        return guisession::HandleGuiCommand(c, *commands.load(), command, payload);
      });
}

base::Status ActivateRunningGui(const std::string& dir, const base::Error& acquire_error) {
  if (!acquire_error.Is(desktopprocess::kErrAlreadyRunning)) return base::Err(acquire_error);
  auto [c, done] = base::WithTimeout(base::Context::Background(), kActivateMs);
  return desktopprocess::Call(c, dir, "gui", "activate", std::nullopt, nullptr);
}

base::Status EnsureHelper(const std::string& dir, const std::string& socket) {
  auto [c, done] =
      base::WithTimeout(base::Context::Background(), desktopprocess::kExchangeDeadlineMs);
  ZUVI_RETURN_IF_ERROR(desktopprocess::Launch(c, dir, socket, "helper", {"--background"}));
  return {};
}

std::function<void()> RedrawOf(const std::shared_ptr<gui::WakeHandle>& waker) {
  return [&waker] {
    if (waker) waker->Wake();
  };
}

std::function<void()> PostQuitOf(UiThread& ui, GuiController*& controller) {
  return [&ui, &controller] {
    ui.Post([&controller] {
      if (controller) controller->RequestQuit();
    });
  };
}

InBackground InBackgroundOn(Tasks& tasks, const base::Context& ctx) {
  return [&tasks, c = ctx](std::function<base::Status(const base::Context&)> fn) {
    tasks.Run([c, fn = std::move(fn)] {
      auto [limited, cancel] = base::WithTimeout(c, kHostRequestMs);
      (void)fn(limited);
    });
  };
}

LanguageFn LanguageOf(config::Manager& manager, gui::SdlApp& app) {
  return [&manager, a = &app] {
    return i18n::ResolveLanguage(manager.Current().desktop.language, a->preferred_languages());
  };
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
  const ProcessContext process(dir, "gui");
  // Ended by will-quit too: everything under it stops.
  auto [ctx, cancel] = base::WithCancel(process.ctx());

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
  base::Result<std::unique_ptr<desktopprocess::Owner>> owner =
      AcquireGuiRole(ctx, dir, window_ready, commands);
  if (!owner) return ActivateRunningGui(dir, owner.error());
  // Runs after the session's close and the resource reporter's.
  bool notify_closed = false;
  base::Defer release_role([&] {
    (void)(*owner)->Close();
    if (notify_closed) NotifyGuiClosed(dir);
  });

  // The helper: found through its probe, else started in the background.
  ZUVI_RETURN_IF_ERROR(EnsureHelper(dir, socket));

  std::unique_ptr<resourcereport::Reporter> resources =
      StartRoleResources(ctx, "gui", socket, manager, "foreground");
  base::Defer close_resources([&] { resourcereport::Close(resources.get()); });

  // The GUI framework; without a display there is no window to own.
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<gui::SdlApp> app, gui::SdlApp::Create(base::RealClock()));
  app->SetResident(true);  // the window's close is decided here, not by the framework
  app->SetThemeSource(manager.Current().desktop.color_mode);

  // The window's part: the UI thread, the session and the controller; the window opens once the
  // application runs.
  GuiWindowRole window(GuiRoleBase{.options = options,
                                   .dir = dir,
                                   .socket = socket,
                                   .manager = manager,
                                   .ctx = ctx,
                                   .cancel = cancel,
                                   .flow = flow,
                                   .setup_required = setup_required,
                                   .startup_kind = startup_kind,
                                   .startup = startup,
                                   .window_ready = window_ready,
                                   .commands = commands,
                                   .notify_closed = notify_closed,
                                   .owner = **owner,
                                   .resources = resources,
                                   .app = app});
  return window.Run();
}

}  // namespace zuvi::desktopcli
