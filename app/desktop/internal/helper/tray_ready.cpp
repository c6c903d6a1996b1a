#include "app/desktop/internal/helper/tray_ready.h"

#include <iostream>
#include <string>

#include "app/desktop/internal/helper/shortcuts.h"
#include "app/desktop/internal/trayicon/status_host.h"
#include "base/sync.h"
#include "platform/x11/display.h"

namespace zuvi::helper {

void TrayReady::operator()() {
  end_role_phase({});
  InstallShortcuts();
  StartCue();
  StartStack();
  rt.MarkNativeReady();
  rt.RunBackground([r = &rt] { r->SetShortcutStatus(r->shortcut(false)); });
  ShowTray();
  FollowSettings();
  StartBackgroundWork();
}

void TrayReady::InstallShortcuts() {
  std::shared_ptr<HelperShortcuts> keys =
      HelperShortcuts::Install(rt, loop, o.settings, OpenKeyRegistrar(o, loop, ctx));
  loop.OnWillQuit([keys] { keys->Disable(); });
}

void TrayReady::StartCue() {
  cue_keys = OpenKeyRegistrar(o, loop, ctx);
  loop.OnWillQuit([&cue = cue] { cue.Stop(); });
  threads.emplace_back([this] { cue.Run(ctx); });
}

void TrayReady::StartStack() {
  stack->SetRuntime(paste, StackClipboard(DaemonClipboard(api::Client(o.socket))));
  loop.OnWillQuit([this] {
    stack->Stop();
    auto [c, done] = base::WithTimeout(base::Context::Background(), kStackCloseAtQuitMs);
    SyncStackOverlay(c, stack_roles, stackhelper::Snapshot{});
  });
  threads.emplace_back([this] { stack->Run(ctx); });
  threads.emplace_back([this] { stack_overlay.Run(ctx); });
}

void TrayReady::ShowTray() {
  trayicon::TrayHooks hooks = TrayIconHooks(o, loop);
  TrayRuntime* r = &rt;
  trayicon::TrayActions actions = TrayMenuActions(r);
  trayicon::TrayFactory factory = o.tray_factory;
  if (!factory) {
    // A panel that starts after the helper (at login, say) still gets the tray; a panel with
    // only an X11 system tray gets the icon there.
    trayicon::StatusHostOptions so;
    so.quit = [&loop = loop] { loop.Quit(); };
    so.run_on_main = hooks.run_on_main;
    so.wait_for_watcher = true;
    so.log = [](const std::string& line) { std::cerr << line << "\n"; };
    so.system_tray = platform::x11::DetectSession() == platform::x11::SessionKind::kX11;
    factory = trayicon::StatusNotifierFactory(std::move(so));
  }
  const config::Desktop desktop =
      o.settings != nullptr ? o.settings->Current().desktop : config::Desktop{};
  tray = trayicon::SetupTrayWith(ctx, "linux", factory, desktop, hooks, actions);
  no_tray->Set(tray.shown, [&notices = notices, settings = o.settings,
                            languages = o.preferred_languages, ctx = ctx] {
    const config::Desktop d = settings != nullptr ? settings->Current().desktop : config::Desktop{};
    auto [delivered, err] = notices.Notify(ctx, trayicon::NoTrayMessage(d, languages));
    if (!delivered) {
      std::cerr << "tray: no tray shows the icon and no notification could say so"
                << (err ? std::string() : ": " + err.error().message())
                << "; start the program again to open its window\n";
    }
  });
  tray.update_update_check(rt.CurrentUpdater().supported);
  owner_changed = [&loop = loop, &tray = tray] {
    loop.Post([&tray] { tray.update_update_check(true); });
  };
}

void TrayReady::FollowSettings() {
  if (o.settings == nullptr) return;
  o.settings->SetOnChange(
      [this](const config::Config& prev, const config::Config& cur, const base::Status& err) {
        if (!err) return;
        resourcereport::SetEnabled(resources, resourcereport::ReportingAllowed(cur));
        TrayRuntime* r = &rt;
        loop.Post([&tray = tray, d = cur.desktop] { tray.update_config(d); });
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
  threads.emplace_back([this] { (void)o.settings->Watch(ctx); });
}

void TrayReady::StartBackgroundWork() {
  threads.emplace_back([this] {
    if (rt.login) rt.SetLogin(rt.login(false));
  });
  if (!launcher_start) {
    threads.emplace_back(
        [this] { (void)rt.Handle(ctx, o.background ? "background" : "startup", "null"); });
  }
  threads.emplace_back([this] {
    notices.Watch(ctx, &client, [this](const notifications::PendingSummary& p) {
      loop.Post([&tray = tray, p] { tray.update_pending(p); });
    });
  });
  threads.emplace_back([this] { rt.Supervise(); });
  threads.emplace_back([this] {
    base::Event never;
    (void)never.Wait(ctx);
    loop.Quit();
  });
}

}  // namespace zuvi::helper
