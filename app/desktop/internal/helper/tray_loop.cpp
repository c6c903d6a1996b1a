#include "app/desktop/internal/helper/tray_loop.h"

#include <iostream>
#include <string>

#include "app/desktop/internal/helper/shortcuts.h"
#include "app/desktop/internal/helper/stack.h"
#include "app/desktop/internal/trayicon/status_host.h"
#include "base/sync.h"
#include "platform/x11/display.h"

namespace zuvi::helper {

TrayLoop::TrayLoop(const TrayRoleBase& base)
    : b_(base),
      login_(lifecycle::AutostartRegistration(b_.o.dir)),
      paste_(PastePlatformOf(b_.o)),
      close_paste_([this] { paste_->Close(); }),
      notifier_(NotifierOf(b_.o)),
      notices_(NoticeOptions(b_.o, notifier_, b_.cs.cue, b_.cs.stack, &b_.rt)),
      client_(b_.o.socket),
      resources_(TrayResourceReport(b_.ctx, b_.o)),
      updates_(b_.base_ctx, UpdateOwnershipHooks(client_, &b_.rt, owner_changed_)),
      settle_updates_([this] {
        b_.cancel();
        b_.rt.Close();
        (void)b_.rt.SettleBackground(base::Context::Background());
      }) {
  b_.rt.login = LoginHook(b_.loop, login_, b_.o.settings, b_.ctx);
  b_.rt.capture = CaptureHook(b_.loop, b_.ctx, paste_);
  b_.rt.test_notification = [this](const base::Context& c) { return notices_.SendTest(c); };
  notifier_->OnActivated([this](const std::string& id) { notices_.HandleClick(id); });
  b_.rt.UseUpdateOwnership(updates_);

  // Quit handlers.
  b_.loop.OnWillQuit([this] {
    if (!b_.ctx.Done()) {
      b_.rt.MarkCloseAllViews();
      auto [c, done] = base::WithTimeout(b_.ctx, kUpdateCloseMs);
      (void)b_.rt.CloseViews(c, {"update"});
    }
    b_.cancel();
  });
  b_.loop.OnFinished([this] {
    b_.rt.Close();
    (void)b_.owner.Close();
  });
}

base::Status TrayLoop::Run() {
  b_.loop.Post([this] { Ready(); });
  b_.loop.Run();

  b_.rt.Close();
  (void)b_.owner.Close();
  for (std::thread& t : threads_) t.join();
  notifier_->OnActivated(nullptr);
  if (b_.o.settings != nullptr) b_.o.settings->SetOnChange(nullptr);
  resourcereport::Close(resources_.get());
  b_.end_role_phase(b_.ctx.Err());
  b_.close_log();
  return {};
}

void TrayLoop::Ready() {
  b_.end_role_phase({});
  InstallShortcuts();
  StartCue();
  StartStack();
  b_.rt.MarkNativeReady();
  b_.rt.RunBackground([r = &b_.rt] { r->SetShortcutStatus(r->shortcut(false)); });
  ShowTray();
  FollowSettings();
  StartBackgroundWork();
}

void TrayLoop::InstallShortcuts() {
  std::shared_ptr<HelperShortcuts> keys = HelperShortcuts::Install(
      b_.rt, b_.loop, b_.o.settings, OpenKeyRegistrar(b_.o, b_.loop, b_.ctx));
  b_.loop.OnWillQuit([keys] { keys->Disable(); });
}

void TrayLoop::StartCue() {
  b_.cs.cue_keys = OpenKeyRegistrar(b_.o, b_.loop, b_.ctx);
  b_.loop.OnWillQuit([&cue = b_.cs.cue] { cue.Stop(); });
  threads_.emplace_back([this] { b_.cs.cue.Run(b_.ctx); });
}

void TrayLoop::StartStack() {
  b_.cs.stack->SetRuntime(paste_, StackClipboard(DaemonClipboard(api::Client(b_.o.socket))));
  b_.loop.OnWillQuit([this] {
    b_.cs.stack->Stop();
    auto [c, done] = base::WithTimeout(base::Context::Background(), kStackCloseAtQuitMs);
    SyncStackOverlay(c, b_.cs.stack_roles, stackhelper::Snapshot{});
  });
  threads_.emplace_back([this] { b_.cs.stack->Run(b_.ctx); });
  threads_.emplace_back([this] { b_.cs.stack_overlay.Run(b_.ctx); });
}

void TrayLoop::ShowTray() {
  trayicon::TrayHooks hooks = TrayIconHooks(b_.o, b_.loop);
  TrayRuntime* r = &b_.rt;
  trayicon::TrayActions actions = TrayMenuActions(r);
  trayicon::TrayFactory factory = b_.o.tray_factory;
  if (!factory) {
    // A panel that starts after the helper (at login, say) still gets the tray; a panel with
    // only an X11 system tray gets the icon there.
    trayicon::StatusHostOptions so;
    so.quit = [&loop = b_.loop] { loop.Quit(); };
    so.run_on_main = hooks.run_on_main;
    so.wait_for_watcher = true;
    so.log = [](const std::string& line) { std::cerr << line << "\n"; };
    so.system_tray = platform::x11::DetectSession() == platform::x11::SessionKind::kX11;
    factory = trayicon::StatusNotifierFactory(std::move(so));
  }
  const config::Desktop desktop =
      b_.o.settings != nullptr ? b_.o.settings->Current().desktop : config::Desktop{};
  tray_ = trayicon::SetupTrayWith(b_.ctx, "linux", factory, desktop, hooks, actions);
  b_.no_tray->Set(tray_.shown, [&notices = notices_, settings = b_.o.settings,
                                languages = b_.o.preferred_languages, ctx = b_.ctx] {
    const config::Desktop d = settings != nullptr ? settings->Current().desktop : config::Desktop{};
    auto [delivered, err] = notices.Notify(ctx, trayicon::NoTrayMessage(d, languages));
    if (!delivered) {
      std::cerr << "tray: no tray shows the icon and no notification could say so"
                << (err ? std::string() : ": " + err.error().message())
                << "; start the program again to open its window\n";
    }
  });
  tray_.update_update_check(b_.rt.CurrentUpdater().supported);
  owner_changed_ = [&loop = b_.loop, &tray = tray_] {
    loop.Post([&tray] { tray.update_update_check(true); });
  };
}

void TrayLoop::FollowSettings() {
  if (b_.o.settings == nullptr) return;
  b_.o.settings->SetOnChange(
      [this](const config::Config& prev, const config::Config& cur, const base::Status& err) {
        if (!err) return;
        resourcereport::SetEnabled(resources_.get(), resourcereport::ReportingAllowed(cur));
        TrayRuntime* r = &b_.rt;
        b_.loop.Post([&tray = tray_, d = cur.desktop] { tray.update_config(d); });
        r->RunBackground([r] {
          if (r->login) r->SetLogin(r->login(false));
        });
        r->RunBackground([r] { r->SetShortcutStatus(r->shortcut(false)); });
        if (prev.desktop.cue.enabled != cur.desktop.cue.enabled ||
            prev.desktop.cue.shortcut != cur.desktop.cue.shortcut) {
          b_.cs.cue.Wake();
        }
        if (StackConfigChanged(prev, cur)) b_.cs.stack->RefreshConfig();
        if (prev.desktop.mode != cur.desktop.mode && cur.desktop.mode == "normal") {
          r->RunBackground([r] { r->PrewarmPanel(); });
        }
      });
  threads_.emplace_back([this] { (void)b_.o.settings->Watch(b_.ctx); });
}

void TrayLoop::StartBackgroundWork() {
  threads_.emplace_back([this] {
    if (b_.rt.login) b_.rt.SetLogin(b_.rt.login(false));
  });
  if (!b_.launcher_start) {
    threads_.emplace_back(
        [this] { (void)b_.rt.Handle(b_.ctx, b_.o.background ? "background" : "startup", "null"); });
  }
  threads_.emplace_back([this] {
    notices_.Watch(b_.ctx, &client_, [this](const notifications::PendingSummary& p) {
      b_.loop.Post([&tray = tray_, p] { tray.update_pending(p); });
    });
  });
  threads_.emplace_back([this] { b_.rt.Supervise(); });
  threads_.emplace_back([this] {
    base::Event never;
    (void)never.Wait(b_.ctx);
    b_.loop.Quit();
  });
}

}  // namespace zuvi::helper
