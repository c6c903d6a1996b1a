#include "app/desktop/internal/desktopui/windows/main/main_window.h"

#include <algorithm>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_client.h"
#include "app/desktop/internal/desktopui/shell/shell.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/widgets/previews/loading.h"
#include "app/desktop/internal/desktopui/windows/main/settings_hosts.h"
#include "app/desktop/internal/desktopui/windows/main/window_keys.h"
#include "app/desktop/internal/desktopui/windows/main/workspaces.h"
#include "app/desktop/internal/desktopui/workspace_commands.h"
#include "app/desktop/internal/desktopui/workspaces/about/updates.h"
#include "app/desktop/internal/desktopui/workspaces/settings/host_call.h"
#include "app/desktop/vadorir/fatal.h"
#include "internal/localapi/localapi.h"

namespace zuvi::desktopui::mainwindow {
namespace {

constexpr int64_t kOpenQuickPanelTimeoutMs = 5'000;

shell::ShellHost ShellHostOf(const MainWindowHost& h) {
  return shell::ShellHost{
      .wake = h.wake,
      .quit = h.quit,
      .system_dark = h.system_dark,
      .toolbar_leading = h.toolbar_leading,
      .toolbar_trailing = h.toolbar_trailing,
      .host_leading_w = h.host_leading_w,
      .host_trailing_w = h.host_trailing_w,
      .decorate_root = h.decorate_root,
      .window_corner_radius = h.window_corner_radius,
  };
}

// Asks the helper to open the quick panel, off the UI thread and without waiting for it; the
// helper's panel follows its own appearance setting, so the theme is not passed on.
std::function<void(std::string_view)> QuickPanelOpener(Desktop& desktop, HelperCall call_helper) {
  LiveState* live = &desktop.live();
  return [live, call = std::move(call_helper)](std::string_view) {
    settings::RunHostCall<base::Status>(
        *live, kOpenQuickPanelTimeoutMs,
        [call](const base::Context& ctx) { return call(ctx, "open-quick-panel"); },
        // Nothing waits on the answer: a helper that cannot open the panel shows nothing here.
        [](ViewState&, base::Status) {});
  };
}

class DesktopWindow final : public MainWindow {
 public:
  DesktopWindow(const base::Context& runtime, MainWindowHost host)
      : host_(std::move(host)),
        client_(host_.socket),
        desktop_(runtime, NewApiLiveClient(client_)),
        shell_(desktop_, ShellHostOf(host_)) {
    desktop_.SetPreferredLanguages(host_.preferred_languages);
    if (host_.pending_count_changed) desktop_.SetPendingCountChanged(host_.pending_count_changed);
    if (host_.restart) desktop_.SetRestarter(host_.restart);
    if (host_.stop_service_and_quit) desktop_.SetServiceStopper(host_.stop_service_and_quit);
    if (host_.open_migration) desktop_.SetMigrationOpener(host_.open_migration);
    if (host_.first_history_frame) desktop_.OnFirstHistoryFrame(host_.first_history_frame);
    if (host_.login_status) desktop_.SetLoginStatus(host_.login_status, host_.retry_login);
    InstallUpdater();
    if (host_.call_helper)
      desktop_.SetQuickPanelOpener(QuickPanelOpener(desktop_, host_.call_helper));
    desktop_.SetPreviewLoader(previews::PreviewLoaderFor(client_));
    desktop_.view().window_frame = host_.window_frame;
    mainprompts::LightweightClose& lc = desktop_.view().lightweight_close;
    lc.dismissed = host_.lightweight_close_dismissed;
    lc.onConfirm = host_.lightweight_close;

    api::Client client = client_;
    RemovalSender send = [client](const base::Context& ctx, std::string_view method,
                                  std::string_view path) {
      return client.DoWithStatus(ctx, method, std::string(path), std::nullopt, nullptr, 200);
    };
    RegisterWorkspaces(shell_, WindowParts{desktop_, host_, std::move(send), client_});
    BindWindowKeys(shell_, desktop_.view(), keys_);
    for (const std::string& name : CommandsWithoutHandler()) {
      vadorir::LogOnce("desktopui: the main window has no handler for a command it needs: ", name);
    }
  }
  ~DesktopWindow() override { desktop_.Close(); }

  void Poll() override { desktop_.Poll(); }
  void View(gui::Ui& ui) override { shell_.View(ui); }
  void Open(std::string_view route) override { shell_.Open(route); }
  bool Loaded() const override { return desktop_.HistoryReady(); }
  bool Idle() const override { return desktop_.Idle(); }
  std::vector<std::string> CommandsWithoutHandler() const override {
    std::vector<std::string> out;
    for (const std::type_index& c : NeededCommands()) {
      if (!desktop_.view().commands.Has(c)) out.push_back(CommandName(c));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  void Close() override { desktop_.Close(); }
  void ShowToast(std::string_view status, std::string_view title, std::string_view description,
                 std::string_view id) override {
    desktop_.ShowToast(status, title,
                       {.ID = std::string(id), .Description = std::string(description)});
  }
  bool RequestLightweightClose() override {
    return mainprompts::RequestLightweightClose(desktop_.view().lightweight_close,
                                                [this] { desktop_.live().core->Wake(); });
  }

 private:
  // The about page's check completes on the UI thread while this window exists.
  void InstallUpdater() {
    std::function<void()> check;
    if (host_.update_check) {
      check = [this] {
        host_.update_check([this](std::string_view owner, bool supported, const base::Status& err) {
          about::CompleteUpdateCheck(desktop_.view(), owner, supported, err);
        });
      };
    }
    about::SetUpdater(desktop_.view(), host_.update_read, std::move(check), host_.update_set_prefs);
  }

  MainWindowHost host_;
  api::Client client_;
  Desktop desktop_;
  keyboard::KeyboardState keys_;
  shell::Shell shell_;
};

}  // namespace

std::unique_ptr<MainWindow> NewMainWindow(const base::Context& runtime, MainWindowHost host) {
  return std::make_unique<DesktopWindow>(runtime, std::move(host));
}

}  // namespace zuvi::desktopui::mainwindow
