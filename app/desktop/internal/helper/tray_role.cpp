#include "app/desktop/internal/helper/tray_role.h"

#include <iostream>
#include <thread>
#include <vector>

#include "app/desktop/internal/appupdates/ownership.h"
#include "app/desktop/internal/cuehelper/coordinator.h"
#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/globalshortcuts/x11_registrar.h"
#include "app/desktop/internal/helper/mainloop.h"
#include "app/desktop/internal/helper/runtime.h"
#include "app/desktop/internal/helper/shortcuts.h"
#include "app/desktop/internal/helper/stack.h"
#include "app/desktop/internal/lifecycle/login_registration.h"
#include "app/desktop/internal/notifications/notifications.h"
#include "app/desktop/internal/quickpanel/unsupported_platform.h"
#include "app/desktop/internal/resourcereport/resourcereport.h"
#include "app/desktop/internal/stackhelper/stackhelper.h"
#include "app/desktop/internal/trayicon/render.h"
#include "app/desktop/internal/trayicon/status_host.h"
#include "app/desktop/internal/trayicon/tray.h"
#include "app/desktop/internal/waylandbinds/waylandbinds.h"
#include "base/defer.h"
#include "internal/desktopkeys/desktopkeys.h"
#include "internal/observability/startup.h"
#include "internal/quickopen/quickopen.h"
#include "internal/releaseinfo/releaseinfo.h"
#include "platform/desktop_notify.h"
#include "platform/host.h"
#include "platform/paths.h"
#include "platform/proc_control.h"
#include "platform/term_signals.h"
#include "platform/x11/display.h"
#include "platform/x11/display_end.h"

namespace zuvi::helper {

namespace {

inline const base::ErrorKind kErrStackUnavailable{
    "the Floating Stack is not available in this build"};

struct Visibility {
  std::string cue_id;
};

struct PanelVisibility {
  bool visible = false;
};

// Says once that the helper runs on without a tray, when the main window closes and no tray
// shows the icon: the user has no other sign of it.
class NoTrayNotice {
 public:
  void Set(std::function<bool()> shown, std::function<void()> tell) {
    std::lock_guard lock(mu_);
    shown_ = std::move(shown);
    tell_ = std::move(tell);
  }
  void WindowClosed() {
    std::function<void()> tell;
    {
      std::lock_guard lock(mu_);
      if (told_ || !shown_ || shown_()) return;
      told_ = true;
      tell = tell_;
    }
    if (tell) tell();
  }

 private:
  std::mutex mu_;
  std::function<bool()> shown_;
  std::function<void()> tell_;
  bool told_ = false;
};

}  // namespace

}  // namespace zuvi::helper

template <>
struct zuvi::base::json::Fields<zuvi::helper::Visibility> {
  using T = zuvi::helper::Visibility;
  static constexpr auto kList = FieldList{Field("cue_id", &T::cue_id)};
};

template <>
struct zuvi::base::json::Fields<zuvi::helper::PanelVisibility> {
  using T = zuvi::helper::PanelVisibility;
  static constexpr auto kList = FieldList{Field("visible", &T::visible)};
};

namespace zuvi::helper {

base::Result<desktopprocess::Reply> DispatchHelperCommand(TrayRuntime& rt, const base::Context& ctx,
                                                          const std::string& command,
                                                          const std::string& payload,
                                                          cuehelper::Coordinator* cue,
                                                          stackhelper::Coordinator* stack) {
  const std::string body = payload.empty() || payload == "null" ? "{}" : payload;
  if (stack != nullptr) {
    const std::string_view stack_payload =
        payload == "null" ? std::string_view() : std::string_view(payload);
    std::optional<base::Result<stackhelper::CommandReply>> handled =
        stackhelper::HandleHelperCommand(*stack, ctx, command, stack_payload);
    if (handled) {
      if (!*handled) return base::Err(handled->error());
      // A failed paste is the command's error; the snapshot carries it to the overlay too.
      if (!(*handled)->error) return base::Err((*handled)->error.error());
      ZUVI_ASSIGN_OR_RETURN(std::string json, base::json::Marshal((*handled)->snapshot));
      return desktopprocess::Reply{std::move(json), nullptr};
    }
  } else if (command == "stack-start" || command == "stack-toggle" || command == "stack-next" ||
             command == "stack-prev" || command == "stack-skip" || command == "stack-exit" ||
             command == "stack-paste" || command == "stack-status") {
    return base::Err(kErrStackUnavailable);
  }
  if (command == "cue-visible" || command == "cue-hidden") {
    base::Result<Visibility> v = base::json::Unmarshal<Visibility>(body);
    if (!v || v->cue_id.empty()) return base::Err("missing cue_id");
    if (cue != nullptr) {
      if (command == "cue-visible") {
        cue->Wake();
      } else {
        cue->Hidden(v->cue_id);
      }
    }
    return desktopprocess::Reply{};
  }
  if (command == "panel-visibility") {
    ZUVI_ASSIGN_OR_RETURN(PanelVisibility p, base::json::Unmarshal<PanelVisibility>(body));
    // While the quick panel shows, the action cue stands back.
    if (cue != nullptr) cue->SetSuppressed("quick_panel", p.visible);
    return desktopprocess::Reply{};
  }
  return rt.Handle(ctx, command, payload);
}

trayicon::TrayHooks TrayIconHooks(const TrayOptions& o, MainLoop& loop) {
  trayicon::TrayHooks hooks;
  hooks.render = o.tray_render ? o.tray_render : trayicon::Render;
  hooks.on_will_quit = [&loop](std::function<void()> fn) { loop.OnWillQuit(std::move(fn)); };
  hooks.run_on_main = [&loop](std::function<void()> fn) { loop.Post(std::move(fn)); };
  hooks.preferred_languages = [languages = o.preferred_languages] { return languages; };
  hooks.system_dark = o.system_dark;
  hooks.log = [](const std::string& line) { std::cerr << line << " (running without a tray)\n"; };
  return hooks;
}

namespace {

// The helper belongs to the X session it started in: when that display's server ends (the user
// logged out), it ends as on a termination signal, so that the next session's launcher starts a
// helper of its own rather than handing its windows to this one's dead display. The watch's stop.
std::function<void()> EndWithTheDisplay(const std::function<void()>& cancel) {
  if (platform::x11::DetectSession() != platform::x11::SessionKind::kX11) return [] {};
  base::Result<std::function<void()>> display_watch = platform::x11::WatchDisplayEnd("", [cancel] {
    std::cerr << "helper: the X display ended; the helper ends with its session\n";
    cancel();
  });
  if (display_watch) return std::move(*display_watch);
  std::cerr << "helper: cannot watch the X display: " << display_watch.error().message() << "\n";
  return [] {};
}

// What the action cue's coordinator works with: the settings, the service, the cue role and the
// session's keys, all owned by the caller and outliving the coordinator.
cuehelper::Deps CueDeps(const TrayOptions& o, TrayRuntime& rt, api::Client& cue_client,
                        RoleOps& cue_roles,
                        std::unique_ptr<globalshortcuts::KeyRegistrar>& cue_keys, MainLoop& loop) {
  cuehelper::Deps cd;
  cd.config = [settings = o.settings, r = &rt] {
    config::DesktopCue c =
        settings != nullptr ? settings->Current().desktop.cue : config::DesktopCue{};
    if (r->Paused() || r->IsRetiring()) c.enabled = false;
    return c;
  };
  cd.read_cue = [&cue_client](const base::Context& c) -> base::Result<std::optional<api::CueSlot>> {
    api::Reply<std::optional<api::CueSlot>> r = cue_client.Cue(c);
    if (!r) return base::Err(r.error());
    return std::move(r.value);
  };
  cd.active_operations =
      [&cue_client](const base::Context& c) -> base::Result<std::vector<base::json::Value>> {
    api::Reply<std::vector<base::json::Value>> r = cue_client.Operations(c, true, "");
    if (!r) return base::Err(r.error());
    return std::move(r.value);
  };
  cd.trigger = [&cue_client](
                   const base::Context& c,
                   const api::CueTriggerRequest& req) -> base::Result<api::CueTriggerResponse> {
    api::Reply<api::CueTriggerResponse> r =
        cue_client.TriggerCue(c, req.cue_id, req.action_key, req.request_id);
    if (!r) return base::Err(r.error());
    return std::move(r.value);
  };
  cd.call_role = [&cue_roles](const base::Context& c, const std::string& command,
                              const std::optional<std::string>& payload, std::string* reply) {
    std::optional<std::string_view> body;
    if (payload) body = *payload;
    return cue_roles.call(c, "cue", command, body, reply);
  };
  cd.launch_role = [&cue_roles](const base::Context& c) -> base::Status {
    ZUVI_RETURN_IF_ERROR(cue_roles.launch(c, "cue", {}, {}));
    return {};
  };
  cd.retire_stale = [&cue_roles](const base::Context& c) { return cue_roles.retire(c, "cue"); };
  cd.post_ui = [&loop](std::function<void()> fn) { loop.Post(std::move(fn)); };
  cd.invoke_ui = [&loop](const base::Context& c, std::function<void()> fn) {
    return loop
        .Invoke<bool>(c,
                      [fn = std::move(fn)] {
                        fn();
                        return true;
                      })
        .has_value();
  };
  cd.log = [](const std::string& line) { std::cerr << line << "\n"; };
  cd.register_key = [&cue_keys](
                        const std::string& key,
                        std::function<void()> on_press) -> base::Result<std::function<void()>> {
    base::Result<std::function<void()>> reg = base::Err("no global shortcuts in this session");
    if (cue_keys) {
      base::Result<std::string> canonical = desktopkeys::Normalize(key);
      if (canonical) {
        reg = cue_keys->Register(desktopkeys::Physical(*canonical), std::move(on_press));
      } else {
        reg = base::Err(std::move(canonical).error());
      }
    }
    // The cue stays on screen without its key; the next cue tries again.
    if (!reg) std::cerr << "cue: cannot register " << key << ": " << reg.error().message() << "\n";
    return reg;
  };
  cd.execute_output = [](const std::optional<api::ActionOutput>& out) {
    return quickopen::ExecuteActionOutput(out);
  };
  return cd;
}

// Update ownership's hooks: the owner probe, the build's registration and the update
// preferences through the service; owner_changed is filled in once the tray exists.
appupdates::OwnershipHooks UpdateOwnershipHooks(api::Client& client, TrayRuntime* r,
                                                std::function<void()>& owner_changed) {
  appupdates::OwnershipHooks uh;
  uh.executable = [] { return platform::ExecutablePath(); };
  uh.key = std::string(appupdates::BuildUpdateKey());
  uh.current_version =
      std::string(releaseinfo::Version()) + "-build." + std::string(releaseinfo::BuildNumber());
  uh.register_build = [&client](const base::Context& c, const api::DesktopUpdateRequest& req) {
    return client.RegisterDesktopUpdate(c, req.current_version, req.public_key).status;
  };
  uh.set_preferences =
      [&client](const base::Context& c,
                const api::DesktopUpdatePreferences& p) -> base::Result<api::DesktopUpdateStatus> {
    api::Reply<api::DesktopUpdateStatus> r = client.SetDesktopUpdatePreferences(
        c, p.auto_check_update, p.auto_download_update, p.skip_version);
    if (!r) return base::Err(r.error());
    return r.value;
  };
  uh.read_status = [&client](const base::Context& c) -> base::Result<api::DesktopUpdateStatus> {
    api::Reply<api::DesktopUpdateStatus> r = client.DesktopUpdateStatus(c);
    if (!r) return base::Err(r.error());
    return r.value;
  };
  uh.owner_changed = [&owner_changed] {
    if (owner_changed) owner_changed();
  };
  uh.open_window = [r](const base::Context& c) { return r->OpenUpdateWindow(c); };
  return uh;
}

// The tray menu's entries, each run on the runtime's native tasks.
trayicon::TrayActions TrayMenuActions(TrayRuntime* r) {
  trayicon::TrayActions actions;
  auto async = [r](std::function<base::Status(const base::Context&)> fn) {
    r->NativeAsync(std::move(fn));
  };
  actions.show_main = [async, r] {
    async([r](const base::Context& c) { return r->OpenGUIAction(c, ""); });
  };
  actions.open_route = [async, r](const std::string& route) {
    async([r, route](const base::Context& c) { return r->OpenGUIAction(c, route); });
  };
  actions.open_panel = [async, r] {
    async([r](const base::Context& c) { return r->OpenPanelFiltered(c, false); });
  };
  actions.check_updates = [async, r] {
    async([r](const base::Context& c) -> base::Status {
      if (!r->check_updates) return {};
      base::Result<UpdateStatus> checked = r->check_updates(c);
      if (!checked) return base::Err(checked.error());
      return {};
    });
  };
  return actions;
}

}  // namespace

base::Status RunTray(const TrayOptions& o) {
  // The launcher's start flag, kept from every process started from here.
  const bool launcher_start = platform::GetEnv("ZUVI_DESKTOP_LAUNCHER_STARTUP") == "1";
  (void)platform::UnsetEnv("ZUVI_DESKTOP_LAUNCHER_STARTUP");

  // The base context, ended by an interrupt or a termination signal.
  auto [base_ctx, cancel] = base::WithCancel(base::Context::Background());
  base::Result<platform::StopWatch> stop_signals =
      platform::WatchTermination([c = cancel] { c(); });
  platform::StopWatch stop_watch = stop_signals ? *stop_signals : platform::StopWatch([] {});
  base::Defer stop_watch_at_end([&] { stop_watch(); });
  std::function<void()> stop_display_watch = EndWithTheDisplay(cancel);
  base::Defer stop_display_watch_at_end([&] { stop_display_watch(); });

  MainLoop loop;  // outlives the runtime, whose background tasks post to it

  // The runtime.
  Deps deps;
  deps.dir = o.dir;
  deps.socket = o.socket;
  // The helper's standard error is its log file.
  deps.log = [](std::string_view line) { std::cerr << line << "\n"; };
  deps.service = RealServiceOps(o.dir, o.socket, o.executable, deps.log);
  deps.roles = RealRoleOps(o.dir, o.socket);
  deps.setup = o.setup.required ? o.setup : FlowSetupOps();
  deps.self_pid = platform::CurrentPid();
  deps.supervise_ms = o.supervise_ms;
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<TrayRuntime> rt,
                        TrayRuntime::Create(base_ctx, cancel, o.settings, std::move(deps)));

  // The start-up log of the tray role.
  auto [ctx, close_log] = observability::WithStartupLog(base_ctx, o.dir, "tray");
  rt->SetContext(ctx);
  startuptrace::EndFunc role_phase = observability::StartupPhase(ctx, "tray_role_start");
  bool role_phase_ended = false;
  auto end_role_phase = [&](const base::Status& st) {
    if (role_phase_ended) return;
    role_phase_ended = true;
    role_phase(st ? nullptr : &st.error());
  };

  // Quit through the main loop.
  rt->quit = [&loop] { loop.Quit(); };

  // The action cue's coordinator: its loop starts once the main loop runs.
  api::Client cue_client(o.socket);
  RoleOps cue_roles = RealRoleOps(o.dir, o.socket);
  std::unique_ptr<globalshortcuts::KeyRegistrar> cue_keys;  // made and used on the main loop
  cuehelper::Coordinator cue(CueDeps(o, *rt, cue_client, cue_roles, cue_keys, loop));

  // The floating stack: its snapshots stand the cue back and reach the stack role through one
  // pump; the session keys and the Ctrl+V interception live on the main loop.
  RoleOps stack_roles = RealRoleOps(o.dir, o.socket);
  StackOverlayQueue stack_overlay([&stack_roles, ctx](const stackhelper::Snapshot& s) {
    SyncStackOverlay(ctx, stack_roles, s);
  });
  auto stack_changes =
      std::make_shared<SnapshotGate>([&cue, &stack_overlay](const stackhelper::Snapshot& s) {
        cue.SetSuppressed("floating_stack", s.Active);
        stack_overlay.Push(s);
      });
  base::Defer close_stack_changes([&] { stack_changes->Close(); });
  stackhelper::Options so;
  so.client = api::Client(o.socket);
  so.registrar = LazyStackKeys([&loop, &o, ctx] {
    auto on_main = [&loop](std::function<void()> fn) { loop.Post(std::move(fn)); };
    return o.key_registrar ? o.key_registrar(on_main)
                           : globalshortcuts::OpenSessionRegistrar(on_main, ctx);
  });
  if (!o.key_registrar) so.interceptor = X11PasteInterceptor();
  so.settings = StackSettingsOf(o.settings);
  so.shortcuts = StackShortcutsOf(o.settings, waylandbinds::IsWaylandSession("linux", false));
  so.main_thread = [&loop](std::function<void()> fn) { loop.Post(std::move(fn)); };
  so.on_change = [stack_changes](const stackhelper::Snapshot& s) { (*stack_changes)(s); };
  std::shared_ptr<stackhelper::Coordinator> stack = stackhelper::Coordinator::New(std::move(so));
  rt->toggle_stack = [stack, ctx] { (void)stack->ToggleEmpty(ctx); };

  // Without a tray, the first close of the main window tells the user that the helper runs on
  // (the ready hook fills in how); the pipe may ask before it did.
  auto no_tray = std::make_shared<NoTrayNotice>();
  rt->gui_closed_in_background = [no_tray] { no_tray->WindowClosed(); };

  // The role and its pipe.
  base::Result<std::unique_ptr<desktopprocess::Owner>> owner = desktopprocess::Acquire(
      ctx, o.dir, "helper",
      [rt = rt.get(), &cue, stack](const base::Context& c, const std::string& command,
                                   const std::string& payload) {
        return DispatchHelperCommand(*rt, c, command, payload, &cue, stack.get());
      });
  if (!owner) {
    base::Status failed = base::Err(owner.error());
    end_role_phase(failed);
    close_log();
    if (owner.error().Is(desktopprocess::kErrAlreadyRunning)) return {};
    return failed;
  }
  auto release = [&] { (void)(*owner)->Close(); };

  // Hooks for the menu and the commands.
  std::unique_ptr<lifecycle::LoginRegistration> login = lifecycle::AutostartRegistration(o.dir);
  rt->login = [&loop, &login, settings = o.settings, ctx](bool force) {
    // The task may run after Invoke gave up on ctx: it holds nothing of this call's frame.
    std::optional<LoginResult> r = loop.Invoke<LoginResult>(ctx, [&login, settings, force] {
      const bool wanted = settings != nullptr && settings->Current().desktop.launch_at_login;
      auto [enabled, err] = login->Apply(wanted, force);
      LoginResult out;
      out.enabled = enabled;
      if (!err) out.message = "登录启动设置未生效。请检查系统登录项权限。";
      return out;
    });
    return r.value_or(LoginResult{});
  };
  // The panel's target is captured on the main loop with the session's paste platform.
  std::shared_ptr<quickpanel::Platform> paste = o.paste_platform ? o.paste_platform() : nullptr;
  if (!paste) paste = quickpanel::NewUnsupportedPlatform();
  base::Defer close_paste([&] { paste->Close(); });
  rt->capture = [&loop, ctx, paste] {
    std::optional<PanelActivation> r = loop.Invoke<PanelActivation>(
        ctx, [paste] { return quickpanel::CaptureActivation(*paste); });
    if (r) return *r;
    PanelActivation none;
    none.error = "target";
    return none;
  };

  // Notifications: a click opens the main window at the notification's route.
  std::shared_ptr<platform::Notifier> notifier = o.notifier;
  if (!notifier) {
    notifier = platform::SessionNotifier("", [](const std::string& reason) {
      std::cerr << "notifications: the session bus went away (" << reason
                << "); running on without desktop notifications\n";
    });
  }
  notifications::Options nopts;
  nopts.deliverer = notifications::PlatformDeliverer(notifier);
  if (o.settings != nullptr) nopts.config = [s = o.settings] { return s->Current().desktop; };
  TrayRuntime* r = rt.get();
  // The one follower of the service's events feeds the cue too.
  nopts.on_event = [&cue, stack](const api::Event& e) {
    cue.Observe(e.kind, e.peer, e.info, e.time);
    stack->Observe(e);
  };
  nopts.on_navigate = [r](const std::string& route) {
    r->NativeAsync([r, route](const base::Context& c) { return r->OpenGUIAction(c, route); });
  };
  notifications::Service notices(std::move(nopts));
  rt->test_notification = [&notices](const base::Context& c) { return notices.SendTest(c); };
  notifier->OnActivated([&notices](const std::string& id) { notices.HandleClick(id); });
  api::Client client(o.socket);
  // The helper's own resource use, always attributed to the background.
  resourcereport::Options report;
  report.role = "tray";
  report.socket = o.socket;
  report.settings = o.settings;
  report.initial_state = "background";
  std::unique_ptr<resourcereport::Reporter> resources =
      resourcereport::Reporter::New(ctx, std::move(report));

  // Update ownership: the owner probe, the build's registration and the update preferences. The
  // helper's recorded status takes the owner from it and keeps the service's preferences.
  std::function<void()> owner_changed;
  appupdates::Ownership updates(base_ctx, UpdateOwnershipHooks(client, r, owner_changed));
  rt->UseUpdateOwnership(updates);
  // The runtime's background work (the registration after each start) uses updates: it has
  // ended before updates goes.
  base::Defer settle_updates([&] {
    cancel();
    rt->Close();
    (void)rt->SettleBackground(base::Context::Background());
  });

  // Quit handlers.
  loop.OnWillQuit([&] {
    if (!ctx.Done()) {
      rt->MarkCloseAllViews();
      auto [c, done] = base::WithTimeout(ctx, kUpdateCloseMs);
      (void)rt->CloseViews(c, {"update"});
    }
    cancel();
  });
  loop.OnFinished([&] {
    rt->Close();
    release();
  });

  std::vector<std::thread> threads;
  trayicon::TrayController tray;
  // The ready hook.
  loop.Post([&] {
    end_role_phase({});
    // The global shortcuts: registered from now on, all released when the application quits.
    auto on_main = [&loop](std::function<void()> fn) { loop.Post(std::move(fn)); };
    std::shared_ptr<HelperShortcuts> keys = HelperShortcuts::Install(
        *rt, loop, o.settings,
        o.key_registrar ? o.key_registrar(on_main)
                        : globalshortcuts::OpenSessionRegistrar(on_main, ctx));
    loop.OnWillQuit([keys] { keys->Disable(); });
    // The cue's shortcut has a registrar of its own; it is released at quit before the loop ends.
    cue_keys = o.key_registrar ? o.key_registrar(on_main)
                               : globalshortcuts::OpenSessionRegistrar(on_main, ctx);
    loop.OnWillQuit([&cue] { cue.Stop(); });
    threads.emplace_back([&] { cue.Run(ctx); });
    // The stack pastes through the session's paste platform, on this loop.
    stack->SetRuntime(paste, StackClipboard(DaemonClipboard(api::Client(o.socket))));
    loop.OnWillQuit([&] {
      stack->Stop();
      auto [c, done] = base::WithTimeout(base::Context::Background(), kStackCloseAtQuitMs);
      SyncStackOverlay(c, stack_roles, stackhelper::Snapshot{});
    });
    threads.emplace_back([&] { stack->Run(ctx); });
    threads.emplace_back([&] { stack_overlay.Run(ctx); });
    rt->MarkNativeReady();
    rt->RunBackground([r = rt.get()] { r->SetShortcutStatus(r->shortcut(false)); });

    // The tray icon and its menu; without a tray the helper runs on and says so in its log.
    trayicon::TrayHooks hooks = TrayIconHooks(o, loop);
    TrayRuntime* r = rt.get();
    trayicon::TrayActions actions = TrayMenuActions(r);
    trayicon::TrayFactory factory = o.tray_factory;
    if (!factory) {
      // A panel that starts after the helper (at login, say) still gets the tray; a panel with
      // only an X11 system tray gets the icon there.
      trayicon::StatusHostOptions so;
      so.quit = [&loop] { loop.Quit(); };
      so.run_on_main = hooks.run_on_main;
      so.wait_for_watcher = true;
      so.log = [](const std::string& line) { std::cerr << line << "\n"; };
      so.system_tray = platform::x11::DetectSession() == platform::x11::SessionKind::kX11;
      factory = trayicon::StatusNotifierFactory(std::move(so));
    }
    const config::Desktop desktop =
        o.settings != nullptr ? o.settings->Current().desktop : config::Desktop{};
    tray = trayicon::SetupTrayWith(ctx, "linux", factory, desktop, hooks, actions);
    no_tray->Set(
        tray.shown, [&notices, settings = o.settings, languages = o.preferred_languages, ctx] {
          const config::Desktop d =
              settings != nullptr ? settings->Current().desktop : config::Desktop{};
          auto [delivered, err] = notices.Notify(ctx, trayicon::NoTrayMessage(d, languages));
          if (!delivered) {
            std::cerr << "tray: no tray shows the icon and no notification could say so"
                      << (err ? std::string() : ": " + err.error().message())
                      << "; start the program again to open its window\n";
          }
        });
    tray.update_update_check(rt->CurrentUpdater().supported);
    owner_changed = [&loop, &tray] { loop.Post([&tray] { tray.update_update_check(true); }); };
    if (o.settings != nullptr) {
      o.settings->SetOnChange(
          [&](const config::Config& prev, const config::Config& cur, const base::Status& err) {
            if (!err) return;
            resourcereport::SetEnabled(resources.get(), resourcereport::ReportingAllowed(cur));
            TrayRuntime* r = rt.get();
            loop.Post([&tray, d = cur.desktop] { tray.update_config(d); });
            r->RunBackground([r] {
              if (r->login) r->SetLogin(r->login(false));
            });
            r->RunBackground([r] { r->SetShortcutStatus(r->shortcut(false)); });
            if (prev.desktop.cue.enabled != cur.desktop.cue.enabled ||
                prev.desktop.cue.shortcut != cur.desktop.cue.shortcut) {
              cue.Wake();
            }
            if (StackConfigChanged(prev, cur)) stack->RefreshConfig();
            if (prev.desktop.mode != cur.desktop.mode && cur.desktop.mode == "normal") {
              r->RunBackground([r] { r->PrewarmPanel(); });
            }
          });
      threads.emplace_back([&] { (void)o.settings->Watch(ctx); });
    }
    threads.emplace_back([&] {
      if (rt->login) rt->SetLogin(rt->login(false));
    });
    if (!launcher_start) {
      threads.emplace_back(
          [&] { (void)rt->Handle(ctx, o.background ? "background" : "startup", "null"); });
    }
    threads.emplace_back([&] {
      notices.Watch(ctx, &client, [&](const notifications::PendingSummary& p) {
        loop.Post([&tray, p] { tray.update_pending(p); });
      });
    });
    threads.emplace_back([&] { rt->Supervise(); });
    threads.emplace_back([&] {
      base::Event never;
      (void)never.Wait(ctx);
      loop.Quit();
    });
  });
  loop.Run();

  rt->Close();
  release();
  for (std::thread& t : threads) t.join();
  notifier->OnActivated(nullptr);
  if (o.settings != nullptr) o.settings->SetOnChange(nullptr);
  resourcereport::Close(resources.get());
  end_role_phase(ctx.Err());
  close_log();
  return {};
}

}  // namespace zuvi::helper
