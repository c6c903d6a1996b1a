#include "app/desktop/cmd/duvi-rererid/update_entry.h"

#include "app/desktop/cmd/duvi-rererid/roles.h"
#include "app/desktop/internal/appupdates/appupdates.h"
#include "app/desktop/internal/appupdates/ownership.h"
#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/desktopui/about/app_icon.h"
#include "app/desktop/internal/desktopui/updatewindow/updatewindow.h"
#include "app/desktop/internal/i18n/i18n.h"
#include "app/desktop/internal/setupflow/flow.h"
#include "app/desktop/internal/updaterole/window_role.h"
#include "app/desktop/internal/windowchrome/windowchrome.h"
#include "base/json.h"
#include "gui/sdl_host.h"
#include "internal/desktopupdate/desktopupdate.h"
#include "internal/localpaths/localpaths.h"
#include "internal/releaseinfo/releaseinfo.h"
#include "platform/paths.h"

namespace zuvi::desktopcli {

namespace {

constexpr int64_t kOwnerMs = 3'000;
constexpr gui::Size kWindowSize{600, 430};

// The update window in a real application loop.
class SdlUpdateApp final : public updaterole::WindowApp {
 public:
  static base::Result<std::unique_ptr<SdlUpdateApp>> Create(const config::Config& cfg) {
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<gui::SdlApp> app, gui::SdlApp::Create(base::RealClock()));
    return std::unique_ptr<SdlUpdateApp>(new SdlUpdateApp(std::move(app), cfg));
  }

  void Attach(updaterole::WindowController* controller) override { controller_ = controller; }

  base::Status Run(std::function<void()> ready) override {
    app_->Post(std::move(ready));
    return app_->Run();
  }

  void Post(std::function<void()> fn) override { app_->Post(std::move(fn)); }

  void Show(bool focus) override {
    if (win_ == nullptr && !Open()) return;
    if (focus) {
      win_->Show(true);
      win_->Raise();
    } else if (!win_->visible()) {
      win_->Show(false);
    }
  }
  bool Visible() const override { return win_ != nullptr && win_->visible(); }
  uint64_t NativeHandle() const override { return win_ != nullptr ? win_->native_handle() : 0; }
  void Redraw() override {
    if (win_ != nullptr) win_->waker()->Wake();
  }
  void Quit() override { app_->Quit(); }

 private:
  SdlUpdateApp(std::unique_ptr<gui::SdlApp> app, const config::Config& cfg)
      : app_(std::move(app)), frame_(cfg.desktop.system_window_frame) {
    app_->SetThemeSource(cfg.desktop.color_mode);
    // Until the window opens the loop waits for commands; its closing ends the role.
    app_->SetResident(true);
    language_ = i18n::ResolveLanguage(cfg.desktop.language, app_->preferred_languages());
  }

  bool Open() {
    windowchrome::WindowOptions chrome;
    chrome.Desc.title = i18n::Translate(language_, updatewindow::kTitle);
    chrome.Desc.size = kWindowSize;
    chrome.Desc.min_size = kWindowSize;
    chrome.Desc.resizable = false;  // neither maximised nor full screen
    chrome.Desc.hidden = true;
    windowchrome::Configure(chrome, windowchrome::RunningOS(), frame_);
    gui::WindowOptions wo;
    static_cast<gui::WindowDesc&>(wo) = chrome.Desc;
    wo.close_requested = [this] { return !controller_->RefusesClose(); };
    wo.on_close = [this] {
      win_ = nullptr;
      app_->Quit();
    };
    base::Result<gui::SdlWindow*> opened =
        app_->OpenWindow(std::move(wo), [this](gui::Ui& ui) { View(ui); });
    if (!opened) {
      app_->Quit();  // the role cannot show anything
      return false;
    }
    win_ = *opened;
    if (std::shared_ptr<const gui::Image> icon = desktopui::about::AppIcon()) {
      (void)win_->SetIcon(*icon);
    }
    win_->SetPosition(std::nullopt);  // centred
    return true;
  }

  void View(gui::Ui& ui) {
    updatewindow::View(
        ui, [this] { return controller_->model(); }, language_,
        [this](std::string_view action) {
          // Acted on after the frame, which may open, show or close the window.
          app_->Post([this, a = std::string(action)] { controller_->Action(a); });
        });
  }

  std::unique_ptr<gui::SdlApp> app_;
  bool frame_;
  std::string language_;
  updaterole::WindowController* controller_ = nullptr;
  gui::SdlWindow* win_ = nullptr;
};

// This build's update key, for an installation that updates itself: the helper names the owner;
// an offer without a helper reads this installation's own.
std::string UpdateKey(const std::string& dir, const std::string& exe, bool offer) {
  std::string owner;
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kOwnerMs);
  std::string reply;
  base::Status asked =
      desktopprocess::Call(ctx, dir, "helper", "update-owner", std::nullopt, &reply);
  if (asked) owner = base::json::Unmarshal<std::string>(reply).value_or("");
  if (offer && (!asked || owner.empty())) owner = appupdates::Owner(ctx, exe);
  if (owner != "direct") return "";
  return std::string(appupdates::BuildUpdateKey());
}

}  // namespace

base::Status RunUpdateRole(config::Manager& manager, const std::string& dir) {
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<setupflow::Flow> flow, setupflow::Flow::Open(dir));
  if (flow->Required()) return base::Err("desktop setup is required");
  updaterole::WindowRoleOptions o;
  o.offer = BackgroundFlag();
  const config::Config cfg = manager.Current();
  o.mode = cfg.desktop.mode;
  updaterole::Options& u = o.update;
  u.dir = dir;
  ZUVI_ASSIGN_OR_RETURN(u.socket, localpaths::Socket());
  ZUVI_ASSIGN_OR_RETURN(std::string exe, platform::ExecutablePath());
  exe = base::Canonical(exe).value_or(exe);
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos || slash == 0) return base::Err("invalid executable path");
  u.install_dir = exe.substr(0, slash);
  u.program = exe.substr(slash + 1);
  u.key = UpdateKey(dir, exe, o.offer);
  u.current_version =
      std::string(releaseinfo::Version()) + "-build." + std::string(releaseinfo::BuildNumber());
  u.target = std::string(desktopupdate::kThisTarget);
  return updaterole::RunWindowRole(
      o, [&cfg]() -> base::Result<std::unique_ptr<updaterole::WindowApp>> {
        ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<SdlUpdateApp> app, SdlUpdateApp::Create(cfg));
        return std::unique_ptr<updaterole::WindowApp>(std::move(app));
      });
}

}  // namespace zuvi::desktopcli
