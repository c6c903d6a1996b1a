#include "app/desktop/internal/updaterole/window_app.h"

#include "app/desktop/internal/desktopui/windows/update/updatewindow.h"
#include "app/desktop/internal/i18n/i18n.h"
#include "app/desktop/internal/windowchrome/windowchrome.h"
#include "gui/sdl_host.h"

namespace zuvi::updaterole {

namespace {

constexpr gui::Size kWindowSize{600, 430};

// The update window in a real application loop.
class SdlUpdateApp final : public WindowApp {
 public:
  SdlUpdateApp(std::unique_ptr<gui::SdlApp> app, SdlWindowSettings settings)
      : app_(std::move(app)), settings_(std::move(settings)) {
    app_->SetThemeSource(settings_.color_mode);
    // Until the window opens the loop waits for commands; its closing ends the role.
    app_->SetResident(true);
    language_ = i18n::ResolveLanguage(settings_.language, app_->preferred_languages());
  }

  void Attach(WindowController* controller) override { controller_ = controller; }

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
  bool Open() {
    windowchrome::WindowOptions chrome;
    chrome.Desc.title = i18n::Translate(language_, updatewindow::kTitle);
    chrome.Desc.size = kWindowSize;
    chrome.Desc.min_size = kWindowSize;
    chrome.Desc.resizable = false;  // neither maximised nor full screen
    chrome.Desc.hidden = true;
    windowchrome::Configure(chrome, windowchrome::RunningOS(), settings_.system_frame);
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
    if (settings_.icon) (void)win_->SetIcon(*settings_.icon);  // works without its picture
    win_->SetPosition(std::nullopt);                           // centred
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
  SdlWindowSettings settings_;
  std::string language_;
  WindowController* controller_ = nullptr;
  gui::SdlWindow* win_ = nullptr;
};

}  // namespace

base::Result<std::unique_ptr<WindowApp>> OpenSdlWindowApp(SdlWindowSettings settings) {
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<gui::SdlApp> app, gui::SdlApp::Create(base::RealClock()));
  return std::unique_ptr<WindowApp>(new SdlUpdateApp(std::move(app), std::move(settings)));
}

}  // namespace zuvi::updaterole
