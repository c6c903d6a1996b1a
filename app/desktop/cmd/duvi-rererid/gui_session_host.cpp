#include "app/desktop/cmd/duvi-rererid/gui_session_host.h"

#include <iostream>
#include <optional>
#include <utility>

#include "app/desktop/cmd/duvi-rererid/gui_updates.h"
#include "app/desktop/cmd/duvi-rererid/gui_window.h"
#include "app/desktop/internal/desktopui/windows/main/settings_hosts.h"
#include "app/desktop/internal/setupui/screen.h"
#include "internal/localapi/localapi.h"

namespace zuvi::desktopcli {

namespace {

desktopui::UpdateStatus AboutUpdateStatus(const helper::UpdateStatus& s) {
  return desktopui::UpdateStatus{
      .Supported = s.supported,
      .Owner = s.owner,
      .AutoCheckUpdate = s.auto_check_update,
      .AutoDownloadUpdate = s.auto_download_update,
      .AvailableVersion = s.available_version,
  };
}

// The main window reads the login, shortcut and clipboard state from the record; its retries go
// to the helper in the background.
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

std::unique_ptr<guisession::SetupScreen> WizardMaker::operator()(bool migration_only) const {
  return std::make_unique<Wizard>(std::make_unique<setupui::Screen>(
      setupui::FlowBackend(flow.get()), language(), migration_only,
      [&session = session](bool skip) {
        session->StartRuntime(skip ? "skip-migration" : "finish-setup");
      }));
}

void WireServiceHooks(guisession::SessionHost& host, const std::string& dir, UiThread& ui,
                      Tasks& tasks, const std::function<void()>& post_quit,
                      const std::function<void()>& redraw, api::Client& client) {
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
}

void WireSetupHooks(guisession::SessionHost& host, const std::string& dir, gui::SdlWindow*& win,
                    std::unique_ptr<setupflow::Flow>& flow,
                    std::unique_ptr<setupflow::Flow>& replaced_flow,
                    const WizardMaker& make_wizard) {
  host.left_setup = [&win] {
    if (win) ResizeContentCentered(*win, kMainSize);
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
  host.record_dismissal = [dir](const std::string& id) -> base::Status {
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<setupflow::Flow> f, setupflow::Flow::Open(dir));
    return f->DismissAnnouncement(id);
  };
  host.record_lightweight_close_dismissal = [dir]() -> base::Status {
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<setupflow::Flow> f, setupflow::Flow::Open(dir));
    return f->DismissLightweightClosePrompt();
  };
}

void WireStartupHooks(guisession::SessionHost& host, const std::string& socket,
                      std::unique_ptr<desktopstartup::Client>& startup,
                      const std::string& startup_kind) {
  host.start_failed = [&startup](const base::Error& err) {
    if (startup) startup->Failed(err);
  };
  host.export_diagnostics = desktopui::mainwindow::StartupDiagnosticsExport(socket);
  host.startup_token = startup ? startup->token() : "";
  host.startup_kind = [startup_kind] { return startup_kind; };
}

std::unique_ptr<guisession::MainWindow> MainWindowBuilder::operator()(
    const base::Context& runtime) const {
  if (!factory) return nullptr;
  desktopui::mainwindow::MainWindowHost h;
  h.socket = socket;
  h.wake = redraw;
  h.quit = post_quit;
  h.system_dark = [a = &app] { return a->preferences().dark_mode; };
  h.preferred_languages = app.preferred_languages();
  h.restart = [&session = session](bool full, std::function<void(base::Status)> done) {
    session->Restart(full, std::move(done));
  };
  h.stop_service_and_quit = [&session = session](std::function<void(base::Status)> done) {
    session->StopServiceAndQuit(std::move(done));
  };
  h.open_migration = [&session = session] { session->Migrate(); };
  h.call_helper = [dir = dir](const base::Context& c, std::string_view command) {
    return CallHelper(c, dir, command, std::nullopt);
  };
  h.pending_count_changed = [&badge = badge](int count) { (void)badge->SetCount(count); };
  h.window_frame = system_frame;
  // Without the system frame the window's own caption buttons end the toolbar.
  if (!system_frame) {
    h.toolbar_trailing = [&caption_actions = caption_actions, language = language](gui::Ui& u) {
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
  h.dismiss_announcement = [&session = session](const std::string& id) {
    session->DismissRemoteAnnouncement(id);
  };
  h.lightweight_close_dismissed = dismissed_close_prompt;
  // The prompt answers from inside the window's frame: the window closes on a later turn.
  h.lightweight_close = [&session = session, &ui = ui,
                         &controller = controller](bool dont_ask_again) {
    session->ConfirmLightweightClose(dont_ask_again, [&ui, &controller] {
      ui.Post([&controller] {
        if (controller) controller->CloseWindow();
      });
    });
  };
  h.first_history_frame = [&startup = startup] {
    if (startup) startup->Send("", "ready");
  };
  WireHostStatus(h, record, in_background);
  WireUpdates(h, record, tasks, ui, dir, socket, runtime, in_background);
  std::unique_ptr<guisession::MainWindow> main = factory(runtime, std::move(h));
  if (main && startup) startup->Send("history", "");
  // The host follower, while the main window exists.
  if (main) tasks.Run([&record = record, runtime] { record.Follow(runtime); });
  return main;
}

}  // namespace zuvi::desktopcli
