#include "app/desktop/internal/helper/tray_steps.h"

#include <iostream>
#include <optional>
#include <utility>
#include <vector>

#include "app/desktop/internal/globalshortcuts/x11_registrar.h"
#include "app/desktop/internal/quickpanel/unsupported_platform.h"
#include "app/desktop/internal/waylandbinds/waylandbinds.h"
#include "internal/desktopkeys/desktopkeys.h"
#include "internal/quickopen/quickopen.h"
#include "internal/releaseinfo/releaseinfo.h"
#include "platform/desktop_notify.h"
#include "platform/host.h"
#include "platform/paths.h"
#include "platform/proc_control.h"
#include "platform/x11/display.h"
#include "platform/x11/display_end.h"

namespace zuvi::helper {

bool TakeLauncherStartFlag() {
  const bool launcher_start = platform::GetEnv("ZUVI_DESKTOP_LAUNCHER_STARTUP") == "1";
  (void)platform::UnsetEnv("ZUVI_DESKTOP_LAUNCHER_STARTUP");
  return launcher_start;
}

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

Deps RuntimeDeps(const TrayOptions& o) {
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
  return deps;
}

void RolePhaseEnd::operator()(const base::Status& st) {
  if (ended_) return;
  ended_ = true;
  end_(st ? nullptr : &st.error());
}

std::unique_ptr<globalshortcuts::KeyRegistrar> OpenKeyRegistrar(const TrayOptions& o,
                                                                MainLoop& loop,
                                                                const base::Context& ctx) {
  auto on_main = [&loop](std::function<void()> fn) { loop.Post(std::move(fn)); };
  return o.key_registrar ? o.key_registrar(on_main)
                         : globalshortcuts::OpenSessionRegistrar(on_main, ctx);
}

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

stackhelper::Options StackOptions(const TrayOptions& o, MainLoop& loop, const base::Context& ctx,
                                  std::shared_ptr<SnapshotGate> changes) {
  stackhelper::Options so;
  so.client = api::Client(o.socket);
  so.registrar = LazyStackKeys([&loop, &o, ctx] { return OpenKeyRegistrar(o, loop, ctx); });
  if (!o.key_registrar) so.interceptor = X11PasteInterceptor();
  so.settings = StackSettingsOf(o.settings);
  so.shortcuts = StackShortcutsOf(o.settings, waylandbinds::IsWaylandSession("linux", false));
  so.main_thread = [&loop](std::function<void()> fn) { loop.Post(std::move(fn)); };
  so.on_change = [stack_changes = std::move(changes)](const stackhelper::Snapshot& s) {
    (*stack_changes)(s);
  };
  return so;
}

base::Result<std::unique_ptr<desktopprocess::Owner>> AcquireHelperRole(
    const base::Context& ctx, const std::string& dir, TrayRuntime& rt, cuehelper::Coordinator& cue,
    std::shared_ptr<stackhelper::Coordinator> stack) {
  return desktopprocess::Acquire(
      ctx, dir, "helper",
      [rt = &rt, &cue, stack](const base::Context& c, const std::string& command,
                              const std::string& payload) {
        return DispatchHelperCommand(*rt, c, command, payload, &cue, stack.get());
      });
}

std::function<LoginResult(bool force)> LoginHook(
    MainLoop& loop, std::unique_ptr<lifecycle::LoginRegistration>& login, config::Manager* settings,
    const base::Context& ctx) {
  return [&loop, &login, settings, ctx](bool force) {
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
}

std::shared_ptr<quickpanel::Platform> PastePlatformOf(const TrayOptions& o) {
  std::shared_ptr<quickpanel::Platform> paste = o.paste_platform ? o.paste_platform() : nullptr;
  if (!paste) paste = quickpanel::NewUnsupportedPlatform();
  return paste;
}

std::function<PanelActivation()> CaptureHook(MainLoop& loop, const base::Context& ctx,
                                             std::shared_ptr<quickpanel::Platform> paste) {
  return [&loop, ctx, paste] {
    std::optional<PanelActivation> r = loop.Invoke<PanelActivation>(
        ctx, [paste] { return quickpanel::CaptureActivation(*paste); });
    if (r) return *r;
    PanelActivation none;
    none.error = "target";
    return none;
  };
}

std::shared_ptr<platform::Notifier> NotifierOf(const TrayOptions& o) {
  std::shared_ptr<platform::Notifier> notifier = o.notifier;
  if (!notifier) {
    notifier = platform::SessionNotifier("", [](const std::string& reason) {
      std::cerr << "notifications: the session bus went away (" << reason
                << "); running on without desktop notifications\n";
    });
  }
  return notifier;
}

notifications::Options NoticeOptions(const TrayOptions& o,
                                     const std::shared_ptr<platform::Notifier>& notifier,
                                     cuehelper::Coordinator& cue,
                                     std::shared_ptr<stackhelper::Coordinator> stack,
                                     TrayRuntime* r) {
  notifications::Options nopts;
  nopts.deliverer = notifications::PlatformDeliverer(notifier);
  if (o.settings != nullptr) nopts.config = [s = o.settings] { return s->Current().desktop; };
  nopts.on_event = [&cue, stack](const api::Event& e) {
    cue.Observe(e.kind, e.peer, e.info, e.time);
    stack->Observe(e);
  };
  nopts.on_navigate = [r](const std::string& route) {
    r->NativeAsync([r, route](const base::Context& c) { return r->OpenGUIAction(c, route); });
  };
  return nopts;
}

std::unique_ptr<resourcereport::Reporter> TrayResourceReport(const base::Context& ctx,
                                                             const TrayOptions& o) {
  resourcereport::Options report;
  report.role = "tray";
  report.socket = o.socket;
  report.settings = o.settings;
  report.initial_state = "background";
  return resourcereport::Reporter::New(ctx, std::move(report));
}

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

}  // namespace zuvi::helper
